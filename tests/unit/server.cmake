# The room server's logic on the real records, without sockets; runs on
# Linux and, under Wine, on the Windows build.
orvalen_unit_test(server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_http_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/server_frames_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/server_relay_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/server_admin_test.cpp
  LIBS orvalen_server)

# The allocation count needs the sanitizer runtime's hooks and POSIX sockets.
if(NOT WIN32)
  orvalen_unit_test(server_noalloc_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_noalloc_test.cpp
    LIBS orvalen_server)
endif()
