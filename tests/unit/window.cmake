# The window's portable logic against a recording fake shell; runs on Linux
# and under Wine.
orvalen_unit_test(window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_fake_shell.cpp
          ${CMAKE_CURRENT_LIST_DIR}/window_accessibility_test.cpp
  LIBS orvalen_window_logic orvalen_client orvalen_public_host)

# The GTK window's key mapping, DPI rules and hand-over cells (no display
# needed).
if(NOT WIN32)
  orvalen_unit_test(window_keys_gtk_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_keys_gtk_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/window_dpi_gtk_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/window_cells_test.cpp
    LIBS orvalen_window)
endif()
