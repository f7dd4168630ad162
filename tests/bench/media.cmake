# Camera crop-and-scale timing (Google Benchmark). The mouth-to-ear latency
# tool is the executable script tests/bench/media_latency (scripts/bench).
find_package(benchmark REQUIRED)
add_executable(media_bench ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp)
target_link_libraries(media_bench PRIVATE orvalen_audio orvalen_camera benchmark::benchmark)
