# Whole-process tests of the client against the real room server: probes,
# a window-less call driver for reconnection, a scripted peer that checks
# what a probe sends, and the TLS path through nginx. Each test starts what
# it needs on loopback and stops it by process id.
if(NOT WIN32)
  add_executable(client_driver ${CMAKE_CURRENT_LIST_DIR}/client_driver.cpp)
  target_link_libraries(client_driver PRIVATE orvalen_client orvalen_video orvalen_transport
                        orvalen_audio_device orvalen_camera_device orvalen_public_host)

  set(client_e2e ${CMAKE_CURRENT_LIST_DIR}/client)
  set(client_env CLIENT_DRIVER=$<TARGET_FILE:client_driver>)
  orvalen_script_test(client_probe
    COMMAND /usr/bin/python3 ${client_e2e}/probe_test.py TIMEOUT 180 ENV ${client_env})
  orvalen_script_test(client_reconnect
    COMMAND /usr/bin/python3 ${client_e2e}/reconnect_test.py TIMEOUT 240 ENV ${client_env})
  # The executable once more, with the public host "localhost" for the TLS
  # test: its own host name library in place of orvalen_public_host.
  add_library(orvalen_public_host_localhost OBJECT ${client_e2e}/public_host_localhost.cpp)
  get_target_property(orvalen_sources orvalen SOURCES)
  get_target_property(orvalen_libs orvalen LINK_LIBRARIES)
  list(REMOVE_ITEM orvalen_libs orvalen_public_host)
  list(APPEND orvalen_libs orvalen_public_host_localhost)
  set(localhost_sources)
  foreach(src IN LISTS orvalen_sources)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${PROJECT_SOURCE_DIR}/app/${src})
    endif()
    list(APPEND localhost_sources ${src})
  endforeach()
  add_executable(orvalen_localhost ${localhost_sources})
  target_link_libraries(orvalen_localhost PRIVATE ${orvalen_libs})
  orvalen_script_test(client_tls
    COMMAND /usr/bin/python3 ${client_e2e}/tls_test.py TIMEOUT 180
    ENV ${client_env} ORVALEN_LOCALHOST_EXE=$<TARGET_FILE:orvalen_localhost>)
  set_tests_properties(client_tls PROPERTIES SKIP_RETURN_CODE 77)
  # Loss, delay, a black hole and resets between client and server in two
  # private network namespaces (root only, skipped otherwise).
  orvalen_script_test(client_network_faults
    COMMAND /usr/bin/python3 ${client_e2e}/network_faults_test.py TIMEOUT 400 ENV ${client_env})
  set_tests_properties(client_network_faults PROPERTIES SKIP_RETURN_CODE 77)
  orvalen_script_test(client_scripted_peer
    COMMAND /usr/bin/python3 ${client_e2e}/peer_test.py TIMEOUT 180 ENV ${client_env})
endif()
