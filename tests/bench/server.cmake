# Relay load generator (figures only; run by scripts/bench).
if(NOT WIN32)
  find_package(Threads REQUIRED)
  add_executable(server_relay_bench ${CMAKE_CURRENT_LIST_DIR}/server_relay_bench.cpp)
  target_link_libraries(server_relay_bench PRIVATE Threads::Threads)
endif()
# The floor relay, the benchmark's reference of the least a relay can cost.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(floor_relay ${CMAKE_CURRENT_LIST_DIR}/floor_relay.c)
endif()
