# The call engine with a scripted WebSocket, fake audio devices and a notice
# sink linked in place of the platform edges (tests/unit/client_fakes.cpp).
orvalen_unit_test(client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp ${CMAKE_CURRENT_LIST_DIR}/client_fakes.cpp
  LIBS orvalen_client)

# The pure parts of the WebSocket client (upgrade text, frame reader) fed
# from memory; no transport, no fakes.
orvalen_unit_test(client_wire_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_wire_test.cpp
  LIBS orvalen_client)
