# Frame codec on the platform's coder, the test pattern, the publication rule.
orvalen_unit_test(video_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_test.cpp
  LIBS orvalen_video orvalen_camera_device orvalen_client orvalen_client_fakes)

# A camera that fails mid-call, offered by a GStreamer device provider of the
# test's own, through the real video thread to the painted preview.
if(NOT WIN32)
  orvalen_unit_test(video_camera_lost_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_camera_lost_test.cpp
    LIBS orvalen_video orvalen_camera_device orvalen_client orvalen_client_fakes orvalen_render
         PkgConfig::GST)
endif()
