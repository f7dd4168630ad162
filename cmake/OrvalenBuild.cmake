# Shared build helpers. orvalen_library() makes one subsystem library from its
# portable sources plus the platform files of the target platform, so no
# portable source ever needs an #ifdef to pick its OS.
#
#   orvalen_library(<name>
#     SOURCES  portable.cpp ...
#     POSIX    thing_posix.cpp ...     # Linux only
#     WIN32    thing_win32.cpp ...     # Windows only
#     DEPS     orvalen_base ...        # public link dependencies
#     POSIX_DEPS PkgConfig::GTK4 ...   # Linux-only link dependencies
#     WIN32_DEPS ws2_32 ...)           # Windows-only link dependencies
#
# orvalen_object_library() takes the same arguments and makes an object
# library: the library that links it holds its objects (no archive member
# left out, so a second definition of one of its functions fails the link).
function(orvalen_library name)
  orvalen_add_library(${name} STATIC ${ARGN})
endfunction()

function(orvalen_object_library name)
  orvalen_add_library(${name} OBJECT ${ARGN})
endfunction()

function(orvalen_add_library name kind)
  cmake_parse_arguments(L "" "" "SOURCES;POSIX;WIN32;DEPS;POSIX_DEPS;WIN32_DEPS" ${ARGN})
  set(srcs ${L_SOURCES})
  if(WIN32)
    list(APPEND srcs ${L_WIN32})
  else()
    list(APPEND srcs ${L_POSIX})
  endif()
  add_library(${name} ${kind} ${srcs})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
  if(WIN32)
    target_link_libraries(${name} PUBLIC ${L_WIN32_DEPS})
  else()
    target_link_libraries(${name} PUBLIC ${L_POSIX_DEPS})
  endif()
endfunction()

if(WIN32)
  # Windows 10 API level; the manifest still declares Vista and later.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
                          _WIN32_WINNT=0x0A00 WINVER=0x0A00)
endif()
