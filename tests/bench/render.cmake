# Paint times of the window: a full call-screen repaint and a join-screen
# repaint into the back buffer and onto the window surface (Linux, Cairo).
if(NOT WIN32)
  find_package(benchmark REQUIRED)
  add_executable(render_bench
    ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_house.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../render_snapshots/test_pictures.cpp)
  target_link_libraries(render_bench PRIVATE orvalen_render benchmark::benchmark)
endif()
