# A scripted WebSocket, fake audio devices and a notice sink: an object
# library linked IN PLACE OF orvalen_transport and orvalen_audio_device
# (linking both fails with a duplicate definition).
orvalen_object_library(orvalen_client_fakes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_fakes.cpp
  DEPS orvalen_client orvalen_call orvalen_audio orvalen_base)

# The call engine against the fakes.
orvalen_unit_test(client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp
  LIBS orvalen_client orvalen_client_fakes)

# The pure parts of the WebSocket client (upgrade text, frame reader) fed
# from memory; no transport, no fakes.
orvalen_unit_test(client_wire_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_wire_test.cpp
  LIBS orvalen_ws)
