# libFuzzer targets of the room server's parsers of outside input.
orvalen_fuzz_target(server_http_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_http_fuzz.cpp LIBS orvalen_server SECONDS 20)
orvalen_fuzz_target(server_form_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_form_fuzz.cpp LIBS orvalen_server SECONDS 15)
orvalen_fuzz_target(server_frames_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_frames_fuzz.cpp LIBS orvalen_server SECONDS 20)
