# Whole-process tests of the room server: each starts its own server on a
# free loopback port and stops it by process id. The Python tests run the
# Linux build natively and the Windows build under Wine (harness.py picks
# by the executable's name).
set(server_e2e ${CMAKE_CURRENT_LIST_DIR}/server)
foreach(suite routes relay limits tls_front)
  orvalen_script_test(server_${suite}
    COMMAND /usr/bin/python3 ${server_e2e}/${suite}.py
    TIMEOUT 300)
endforeach()
orvalen_script_test(server_dashboard_chromium
  COMMAND node ${server_e2e}/dashboard.js
  TIMEOUT 600)
# The soak driver of tests/bench for one minute (scripts/bench runs its
# default of ten): churn around a steady call, with its end-of-run verdict.
orvalen_script_test(server_soak
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/bench/server_soak --seconds 60
  TIMEOUT 300)
