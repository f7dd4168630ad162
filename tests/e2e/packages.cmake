# The packages, installed and run as users would: the Windows installer under
# Wine in a fresh prefix of the test's own, the landing page's downloads from
# a server laid out by scripts/run-server, and the Debian package in a
# throwaway root. The Windows tests live in the windows-release tree, which
# makes OrvalenSetup.exe; the Debian test in the Linux trees, and it takes
# the package of the linux-release build (scripts/test builds every preset
# before any test runs).
set(packages_tests ${CMAKE_CURRENT_LIST_DIR}/packages)
if(WIN32)
  add_executable(orvalen_window_stand_in ${packages_tests}/window_stand_in.cpp)
  target_link_options(orvalen_window_stand_in PRIVATE -municode -mwindows)
  set_target_properties(orvalen_window_stand_in PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  orvalen_script_test(packages.installer
    COMMAND /usr/bin/python3 ${packages_tests}/installer.py $<TARGET_FILE:orvalen_window_stand_in>
    LABELS e2e windows packages TIMEOUT 600)
  # Its probe counts test signals for a few seconds, like the interop cells.
  set_tests_properties(packages.installer PROPERTIES RESOURCE_LOCK orvalen_probes)
endif()
if(WIN32)
  # Needs both builds: the server of linux-release, the files of this tree.
  orvalen_script_test(packages.downloads
    COMMAND /usr/bin/python3 ${packages_tests}/downloads.py
    LABELS e2e windows packages TIMEOUT 400)
else()
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    set(deb ${CMAKE_BINARY_DIR}/orvalen_${PROJECT_VERSION}_amd64.deb)
  else()
    set(deb ${PROJECT_SOURCE_DIR}/build/linux-release/orvalen_${PROJECT_VERSION}_amd64.deb)
  endif()
  orvalen_script_test(packages.deb
    COMMAND /usr/bin/python3 ${packages_tests}/deb.py ${deb}
    LABELS e2e packages TIMEOUT 400)
  set_tests_properties(packages.deb PROPERTIES SKIP_RETURN_CODE 77)
endif()
