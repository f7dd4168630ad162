# Portable media rules: audio rings, camera format choice and crop-and-scale
# (both platforms).
orvalen_unit_test(media_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_test.cpp
  LIBS orvalen_audio orvalen_camera)

# The Linux backends against real GStreamer pipelines (camera) and a private sound
# server (tests/e2e/media_pulse.sh).
if(NOT WIN32)
  orvalen_unit_test(media_gst_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_gst_test.cpp
    LIBS orvalen_audio orvalen_audio_device orvalen_camera orvalen_camera_device)
  target_compile_definitions(media_gst_test PRIVATE
    ORVALEN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
