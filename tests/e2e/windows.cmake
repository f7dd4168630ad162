# The Windows build under Wine: its resources, its WIC codec against the
# Linux build's codec, and the interoperation of Windows and Linux servers
# and probes. codec_check is built on both platforms so the Windows tests
# can hand pictures across; the Linux copy is found in the Linux build trees
# (scripts/test builds every preset before any test runs).
add_executable(orvalen_codec_check ${CMAKE_CURRENT_LIST_DIR}/windows/codec_check.cpp)
target_link_libraries(orvalen_codec_check PRIVATE orvalen_video)
set_target_properties(orvalen_codec_check PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

if(WIN32)
  set(windows_tests ${CMAKE_CURRENT_LIST_DIR}/windows)

  add_executable(orvalen_version_check ${windows_tests}/version_check.cpp)
  target_link_libraries(orvalen_version_check PRIVATE version orvalen_resources)
  target_link_options(orvalen_version_check PRIVATE -municode)
  orvalen_script_test(windows.resources
    COMMAND bash ${windows_tests}/resources.sh $<TARGET_FILE:orvalen_version_check>
    LABELS e2e windows TIMEOUT 300)

  orvalen_script_test(windows.codec.cross
    COMMAND bash ${windows_tests}/codec_cross.sh $<TARGET_FILE:orvalen_codec_check>
    LABELS e2e windows TIMEOUT 300)

  # Every cell of the matrix: server platform, then the two probes.
  foreach(cell "linux windows linux" "windows linux linux" "windows windows windows")
    separate_arguments(kinds UNIX_COMMAND "${cell}")
    string(REPLACE " " "-" name "${cell}")
    orvalen_script_test(windows.interop.${name}
      COMMAND /usr/bin/python3 ${windows_tests}/interop.py matrix ${kinds}
      LABELS e2e windows TIMEOUT 400)
  endforeach()
  orvalen_script_test(windows.probe.alone
    COMMAND /usr/bin/python3 ${windows_tests}/interop.py alone
    LABELS e2e windows TIMEOUT 300)
  orvalen_script_test(windows.probe.bad-key
    COMMAND /usr/bin/python3 ${windows_tests}/interop.py bad-key
    LABELS e2e windows TIMEOUT 300)
  orvalen_script_test(windows.entry.command-line
    COMMAND /usr/bin/python3 ${windows_tests}/interop.py command-line
    LABELS e2e windows TIMEOUT 300)
  # The GUI-subsystem program's messages and exit codes from a script and
  # from a console.
  add_executable(orvalen_console_check ${windows_tests}/console_check.cpp)
  target_link_options(orvalen_console_check PRIVATE -municode)
  orvalen_script_test(windows.entry.console
    COMMAND bash ${windows_tests}/console.sh $<TARGET_FILE:orvalen_console_check>
    LABELS e2e windows TIMEOUT 300)
  # The WinHTTP transport's TLS path, with the public host name replaced by
  # "localhost" so that it meets the test's nginx front on port 443.
  # The transport library with the check's own host name "localhost" in
  # place of orvalen_public_host.
  add_executable(orvalen_tls_check ${windows_tests}/tls_check.cpp)
  target_link_libraries(orvalen_tls_check PRIVATE orvalen_transport orvalen_base crypt32)
  orvalen_script_test(windows.transport.tls-front
    COMMAND /usr/bin/python3 ${windows_tests}/tls_front.py $<TARGET_FILE:orvalen_tls_check>
    LABELS e2e windows TIMEOUT 300)

  # The probe against peers that keep the connection open without
  # answering: the close ignored, the welcome never sent, the upgrade
  # request never answered.
  foreach(peer ignores-close no-welcome no-answer)
    orvalen_script_test(windows.transport.${peer}
      COMMAND /usr/bin/python3 ${windows_tests}/hostile_peers.py ${peer}
      LABELS e2e windows TIMEOUT 300)
  endforeach()

  # winmm devices against a private sound server.
  add_executable(orvalen_audio_check ${windows_tests}/audio_check.cpp)
  target_link_libraries(orvalen_audio_check PRIVATE orvalen_audio orvalen_audio_device)
  orvalen_script_test(windows.audio.winmm
    COMMAND bash ${windows_tests}/audio.sh $<TARGET_FILE:orvalen_audio_check>
    LABELS e2e windows TIMEOUT 300)
  # It judges how still the devices' lag holds over a run: beside the rest
  # of the suite's Wine processes the feeding thread is late by milliseconds
  # now and then, so it runs alone (about 20 s).
  set_tests_properties(windows.audio.winmm PROPERTIES RUN_SERIAL TRUE)

  # The probes count test signals over a few seconds: they run one cell at a
  # time so a busy machine does not starve one of them.
  set_tests_properties(windows.interop.linux-windows-linux windows.interop.windows-linux-linux
                       windows.interop.windows-windows-windows windows.probe.alone
                       PROPERTIES RESOURCE_LOCK orvalen_probes)
endif()

# The desktop client's Win32 window under Wine against the Linux server, in
# a private network namespace (its port 8080 is fixed).
if(WIN32)
  orvalen_script_test(windows.window.call
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/windows/win32_window.py
    LABELS e2e windows TIMEOUT 400)
  set_tests_properties(windows.window.call PROPERTIES SKIP_RETURN_CODE 77)
  # Audio both ways between that window and a Linux client, each with its
  # own private sound server.
  orvalen_script_test(windows.window.audio
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/windows/win32_audio.py
    LABELS e2e windows TIMEOUT 400)
  set_tests_properties(windows.window.audio PROPERTIES SKIP_RETURN_CODE 77)
  # The same call with an echo path in the Windows client's sound server:
  # its microphone stage cancels the Linux client's speech coming back.
  orvalen_script_test(windows.window.echo
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/windows/win32_echo.py
    LABELS e2e windows TIMEOUT 400)
  # Two Wine desktops and four sound servers at once would make each other's
  # audio late; the echo figure is the one that suffers. The echo test also
  # runs alone: under the rest of the suite's load Wine's feeding thread
  # shifts the played sound by milliseconds, and each shift costs the
  # canceller about two seconds of the run it is judged on.
  set_tests_properties(windows.window.echo PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
  set_tests_properties(windows.window.audio windows.window.echo PROPERTIES
                       RESOURCE_LOCK orvalen_wine_call)
endif()

# The Win32 window as a screen reader reads it (Active Accessibility), as far
# as Wine's oleacc reaches.
if(WIN32)
  add_executable(orvalen_a11y_check ${CMAKE_CURRENT_LIST_DIR}/windows/a11y_check.cpp)
  target_link_libraries(orvalen_a11y_check PRIVATE oleacc ole32 oleaut32 uuid)
  target_link_options(orvalen_a11y_check PRIVATE -municode)
  orvalen_script_test(windows.window.a11y
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/windows/window_a11y.py
            $<TARGET_FILE:orvalen_a11y_check>
    LABELS e2e windows TIMEOUT 300)
endif()
