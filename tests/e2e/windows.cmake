# The Windows build under Wine: its resources, its WIC codec against the
# Linux build's codec, and the interoperation of Windows and Linux servers
# and probes. codec_check is built on both platforms so the Windows tests
# can hand pictures across; the Linux copy is found in the Linux build trees
# (scripts/test builds every preset before any test runs).
if(TARGET orvalen_video)
  add_executable(orvalen_codec_check ${CMAKE_CURRENT_LIST_DIR}/windows/codec_check.cpp)
  target_link_libraries(orvalen_codec_check PRIVATE orvalen_video orvalen_client orvalen_video)
  set_target_properties(orvalen_codec_check PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()

if(WIN32)
  set(windows_tests ${CMAKE_CURRENT_LIST_DIR}/windows)

  add_executable(orvalen_version_check ${windows_tests}/version_check.cpp)
  target_link_libraries(orvalen_version_check PRIVATE version)
  target_link_options(orvalen_version_check PRIVATE -municode)
  orvalen_script_test(windows.resources
    COMMAND bash ${windows_tests}/resources.sh $<TARGET_FILE:orvalen_version_check>
    LABELS e2e windows TIMEOUT 300)

  if(TARGET orvalen_codec_check)
    orvalen_script_test(windows.codec.cross
      COMMAND bash ${windows_tests}/codec_cross.sh $<TARGET_FILE:orvalen_codec_check>
      LABELS e2e windows TIMEOUT 300)
  endif()

endif()
