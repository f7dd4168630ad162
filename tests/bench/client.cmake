# The client's CPU in a 30-second two-member call with video on: the call
# driver with a camera stand-in (tests/bench/client_call_cpu runs it).
if(NOT WIN32)
  add_executable(client_call_driver ${PROJECT_SOURCE_DIR}/tests/e2e/client_driver.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/client_fake_camera.cpp)
  target_link_libraries(client_call_driver PRIVATE orvalen_client orvalen_video)
endif()
