# The call record's pictures: the pool, the references and a slot's store.
orvalen_unit_test(call_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_test.cpp
  LIBS orvalen_call)
