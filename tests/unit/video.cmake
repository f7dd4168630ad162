# Frame codec on the platform's coder, the test pattern, the publication rule.
orvalen_unit_test(video_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_test.cpp ${CMAKE_CURRENT_LIST_DIR}/client_fakes.cpp
  LIBS orvalen_video orvalen_client)
