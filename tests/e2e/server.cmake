# Whole-process tests of the room server: each starts its own server on a
# free loopback port and stops it by process id.
if(NOT WIN32)
  orvalen_script_test(server_dashboard_chromium
    COMMAND node ${CMAKE_CURRENT_LIST_DIR}/server/dashboard.js
    TIMEOUT 180)
endif()
