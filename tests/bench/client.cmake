# The client's CPU in a 30-second two-member call with video on: the call
# driver with a camera stand-in (tests/bench/client_call_cpu runs it).
if(NOT WIN32)
  # The stand-in is an object library linked in place of orvalen_camera_device.
  orvalen_object_library(orvalen_fake_camera
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_fake_camera.cpp
    DEPS orvalen_camera orvalen_base)
  add_executable(client_call_driver ${PROJECT_SOURCE_DIR}/tests/e2e/client_driver.cpp)
  target_link_libraries(client_call_driver PRIVATE orvalen_client orvalen_video orvalen_transport
                        orvalen_audio_device orvalen_fake_camera orvalen_public_host)
endif()
