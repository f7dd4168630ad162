# The client's receive path on hostile server bytes: client_receive_fuzz
# feeds its pure parts directly (upgrade answer, frame reader, decoders);
# client_session_fuzz runs whole attempts (transport, receive loop,
# dispatch) against a loopback peer.
if(NOT WIN32)
  orvalen_fuzz_target(client_receive_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_receive_fuzz.cpp
    LIBS orvalen_client orvalen_ws orvalen_transport orvalen_audio_device orvalen_camera_device
         orvalen_public_host
    SECONDS 20)
  orvalen_fuzz_target(client_session_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_session_fuzz.cpp
    LIBS orvalen_client orvalen_transport orvalen_audio_device orvalen_camera_device
         orvalen_public_host
    SECONDS 20)
endif()
