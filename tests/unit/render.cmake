# Rendering: the portable layout decisions run on both platforms (Wine on
# the Windows build); the pixel tests and the snapshot program draw on the
# Cairo surface and are Linux only until the GDI surface exists.
set(render_tests ${CMAKE_CURRENT_LIST_DIR})
set(render_snapshots ${CMAKE_CURRENT_LIST_DIR}/../render_snapshots)

orvalen_unit_test(render_layout_test
  SOURCES ${render_tests}/render_layout_test.cpp
  LIBS orvalen_render_layout)

add_library(orvalen_render_test_pictures STATIC ${render_snapshots}/test_pictures.cpp)

if(NOT WIN32)
  orvalen_unit_test(render_surface_test
    SOURCES ${render_tests}/render_surface_test.cpp
    LIBS orvalen_render orvalen_render_test_pictures)

  add_executable(render_snapshots ${render_snapshots}/render_snapshots.cpp)
  target_link_libraries(render_snapshots PRIVATE orvalen_render orvalen_render_test_pictures)
  orvalen_script_test(render_snapshots
    COMMAND $<TARGET_FILE:render_snapshots>
            ${PROJECT_SOURCE_DIR}/build/snapshots
    LABELS unit TIMEOUT 120)
endif()
