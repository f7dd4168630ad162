# Test registration shared by every subsystem. Each test folder keeps one
# .cmake fragment per subsystem (tests/unit/server.cmake, ...), included by
# tests/CMakeLists.txt, so adding a subsystem's tests touches no shared file.
#
# orvalen_unit_test(<name> SOURCES ... LIBS ...)
#   A GoogleTest executable; every TEST becomes one CTest test labelled
#   "unit". On the Windows build the tests run under Wine through the
#   cross-compiling emulator of the toolchain file.
#
# orvalen_script_test(<name> COMMAND ... [LABELS ...] [TIMEOUT s] [ENV k=v ...])
#   A whole-process test (shell or Python) with ORVALEN_EXE, ORVALEN_ROOT and
#   ORVALEN_BUILD in its environment. Default label "e2e".
include(GoogleTest)

if(WIN32)
  # Debian's libgtest is built for Linux; the Windows build compiles the same
  # Debian-packaged sources with the cross compiler.
  if(NOT TARGET GTest::gtest_main)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
else()
  find_package(GTest REQUIRED)
endif()

function(orvalen_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS unit TIMEOUT 120)
endfunction()

function(orvalen_script_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS e2e)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "ORVALEN_EXE=$<TARGET_FILE:orvalen>;ORVALEN_ROOT=${PROJECT_SOURCE_DIR};ORVALEN_BUILD=${CMAKE_BINARY_DIR};${T_ENV}")
endfunction()

# orvalen_fuzz_target(<name> SOURCES ... LIBS ... [SECONDS n])
#   A libFuzzer target, built only with ORVALEN_FUZZ (the clang debug build);
#   CTest runs it for a short time as a smoke test labelled "fuzz", with the
#   seed corpus folder tests/fuzz/corpus/<name> when it exists.
function(orvalen_fuzz_target name)
  cmake_parse_arguments(T "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVALEN_FUZZ)
    return()
  endif()
  if(NOT T_SECONDS)
    set(T_SECONDS 20)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            ${PROJECT_SOURCE_DIR}/scripts/fuzz-smoke $<TARGET_FILE:${name}> ${T_SECONDS} ${work} ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
