# The microphone stage: time per block and its effect on recorded speech.
find_package(benchmark REQUIRED)
add_executable(voice_bench ${CMAKE_CURRENT_LIST_DIR}/voice_bench.cpp)
target_link_libraries(voice_bench PRIVATE orvalen_voice benchmark::benchmark)
add_dependencies(voice_bench voice_fixture)
target_compile_definitions(voice_bench PRIVATE ORVALEN_VOICE_FIXTURE="${CMAKE_BINARY_DIR}/tests/voice")
