orvalen_unit_test(protocol_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp ${CMAKE_CURRENT_LIST_DIR}/protocol_ws_codec_test.cpp
  LIBS orvalen_protocol)
