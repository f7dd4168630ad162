# Whole-process tests of the client against the real room server: probes,
# a window-less call driver for reconnection, a scripted peer that checks
# what a probe sends, and the TLS path through nginx. Each test starts what
# it needs on loopback and stops it by process id.
if(NOT WIN32)
  add_executable(client_driver ${CMAKE_CURRENT_LIST_DIR}/client_driver.cpp)
  target_link_libraries(client_driver PRIVATE orvalen_client orvalen_video)

  set(client_e2e ${CMAKE_CURRENT_LIST_DIR}/client)
  set(client_env CLIENT_DRIVER=$<TARGET_FILE:client_driver>)
  orvalen_script_test(client_probe
    COMMAND /usr/bin/python3 ${client_e2e}/probe_test.py TIMEOUT 180 ENV ${client_env})
  orvalen_script_test(client_reconnect
    COMMAND /usr/bin/python3 ${client_e2e}/reconnect_test.py TIMEOUT 240 ENV ${client_env})
  orvalen_script_test(client_scripted_peer
    COMMAND /usr/bin/python3 ${client_e2e}/peer_test.py TIMEOUT 180 ENV ${client_env})
endif()
