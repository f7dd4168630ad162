# The client's receive path (transport, receive loop, dispatch, decoder) on
# hostile server bytes through a loopback peer.
if(NOT WIN32)
  orvalen_fuzz_target(client_receive_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_fuzz.cpp
    LIBS orvalen_client orvalen_video
    SECONDS 20)
endif()
