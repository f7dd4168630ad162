# The microphone stage on its own: echo paths, double talk, noise and
# silence on recorded speech (made with espeak-ng at build time) and
# synthetic signals (both platforms).
find_program(ESPEAK_NG espeak-ng REQUIRED)
find_program(SOX sox REQUIRED)
set(voice_fixture ${CMAKE_BINARY_DIR}/tests/voice)
set(voice_far_text "The quick brown fox jumps over the lazy dog. Every call program cancels the echo of its own loudspeaker, and we check how fast the filter learns the room and how deep the echo goes down after that.")
set(voice_near_text "Hello, this is the near end talker, speaking at the same time. Can you still hear me clearly while the other side is talking?")
foreach(side far near)
  if(side STREQUAL far)
    set(voice_args -v en -s 160)
    set(voice_text ${voice_far_text})
  else()
    set(voice_args -v en+f3 -s 150)
    set(voice_text ${voice_near_text})
  endif()
  add_custom_command(
    OUTPUT ${voice_fixture}/${side}.raw
    COMMAND ${CMAKE_COMMAND} -E make_directory ${voice_fixture}
    COMMAND ${ESPEAK_NG} ${voice_args} -w ${voice_fixture}/${side}.wav "${voice_text}"
    COMMAND ${SOX} ${voice_fixture}/${side}.wav -r 16000 -c 1 -b 16 -e signed-integer -L
            ${voice_fixture}/${side}.raw
    COMMENT "Speech fixture ${side}.raw"
    VERBATIM)
endforeach()
add_custom_target(voice_fixture DEPENDS ${voice_fixture}/far.raw ${voice_fixture}/near.raw)

orvalen_unit_test(voice_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_test.cpp
  LIBS orvalen_voice)
add_dependencies(voice_test voice_fixture)
if(WIN32)
  # Wine maps the Linux root to drive Z:.
  target_compile_definitions(voice_test PRIVATE ORVALEN_VOICE_FIXTURE="Z:${voice_fixture}")
  # The stage's benchmark for the Windows build, timing itself (run under
  # Wine by scripts/bench).
  add_executable(voice_bench ${PROJECT_SOURCE_DIR}/tests/bench/voice_bench.cpp)
  target_include_directories(voice_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(voice_bench PRIVATE orvalen_voice)
  add_dependencies(voice_bench voice_fixture)
  target_compile_definitions(voice_bench PRIVATE ORVALEN_VOICE_SELF_TIMED
                                                 ORVALEN_VOICE_FIXTURE="Z:${voice_fixture}")
  set_target_properties(voice_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
else()
  target_compile_definitions(voice_test PRIVATE ORVALEN_VOICE_FIXTURE="${voice_fixture}")
endif()
