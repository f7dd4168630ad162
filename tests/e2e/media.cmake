# Audio end to end: two call engines (media_call_driver, the real client
# engine with the real microphone and speakers) in one room of the real
# room server, through a private PulseAudio with null sinks.
if(NOT WIN32)
  add_executable(media_call_driver ${CMAKE_CURRENT_LIST_DIR}/media_call_driver.cpp)
  target_link_libraries(media_call_driver PRIVATE orvalen_client orvalen_transport
                        orvalen_audio_device orvalen_camera_device orvalen_public_host)
  orvalen_script_test(media_audio_e2e
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/media_audio_e2e.py
    LABELS e2e
    TIMEOUT 240)
  orvalen_script_test(media_echo_e2e
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/media_echo_e2e.py
    LABELS e2e
    TIMEOUT 240)
  orvalen_script_test(media_faults_e2e
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/media_faults_e2e.py
    LABELS e2e
    TIMEOUT 240)
endif()
