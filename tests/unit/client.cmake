# The call engine with a scripted WebSocket, fake audio devices and a notice
# sink linked in place of the platform edges (tests/unit/client_fakes.cpp).
orvalen_unit_test(client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp ${CMAKE_CURRENT_LIST_DIR}/client_fakes.cpp
  LIBS orvalen_client)
