# Frame codec timing (Google Benchmark): encode, decode and both together of
# a camera-like 480 x 360 frame and of the probe's test pattern.
find_package(benchmark REQUIRED)
add_executable(codec_bench ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp)
target_link_libraries(codec_bench PRIVATE orvalen_video orvalen_camera_device orvalen_client
                      benchmark::benchmark)
