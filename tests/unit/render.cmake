# Rendering: the layout decisions and the pixel tests run on both platforms
# (the pixel tests on the Cairo surface on Linux, on the GDI surface with a
# DIB section under Wine); the snapshot program is Linux only.
set(render_tests ${CMAKE_CURRENT_LIST_DIR})
set(render_snapshots ${CMAKE_CURRENT_LIST_DIR}/../render_snapshots)

orvalen_unit_test(render_layout_test
  SOURCES ${render_tests}/render_layout_test.cpp
  LIBS orvalen_render_layout)

add_library(orvalen_render_test_pictures STATIC ${render_snapshots}/test_pictures.cpp)

orvalen_unit_test(render_scale_test
  SOURCES ${render_tests}/render_scale_test.cpp
  LIBS orvalen_render)

orvalen_unit_test(render_surface_test
  SOURCES ${render_tests}/render_surface_test.cpp
  LIBS orvalen_render orvalen_render_test_pictures)

if(NOT WIN32)

  add_executable(render_snapshots ${render_snapshots}/render_snapshots.cpp)
  target_link_libraries(render_snapshots PRIVATE orvalen_render orvalen_render_test_pictures)
  orvalen_script_test(render_snapshots
    COMMAND $<TARGET_FILE:render_snapshots>
            ${PROJECT_SOURCE_DIR}/build/snapshots
    LABELS unit TIMEOUT 120)
endif()

# The paint benchmark on the GDI surface (not a test: scripts/bench runs it
# under Wine). Google Benchmark is Linux-only here, so it times itself.
if(WIN32)
  add_executable(render_bench_gdi ${PROJECT_SOURCE_DIR}/tests/bench/render_bench_gdi.cpp
                                  ${PROJECT_SOURCE_DIR}/tests/bench/render_house.cpp)
  target_link_libraries(render_bench_gdi PRIVATE orvalen_render orvalen_render_test_pictures)
  set_target_properties(render_bench_gdi PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
