# The desktop client's real window under Xvfb with a window manager, against
# a real room server, a room made through the dashboard and a probe, in a
# private network namespace (the local client's port is fixed). Linux only
# until the Windows window exists.
if(NOT WIN32)
  orvalen_script_test(window_call
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/window/window_call.py
    TIMEOUT 240)
  set_tests_properties(window_call PROPERTIES SKIP_RETURN_CODE 77)
  # The same window as a screen reader reads it, through AT-SPI.
  orvalen_script_test(window_a11y
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/window/window_a11y.py
    TIMEOUT 180)
  set_tests_properties(window_a11y PROPERTIES SKIP_RETURN_CODE 77)
  # The keyboard rules shared with the Win32 window: input methods, Enter
  # and Space on buttons, full screen left elsewhere, the key field's caret.
  orvalen_script_test(window_keys
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/window/window_keys.py
    TIMEOUT 180)
  set_tests_properties(window_keys PROPERTIES SKIP_RETURN_CODE 77)
  orvalen_script_test(window_desktop_install
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/window/desktop_install.sh
    TIMEOUT 60)
endif()
