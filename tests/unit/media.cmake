# Portable media rules: audio rings, camera format choice and crop-and-scale
# (both platforms).
orvalen_unit_test(media_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_test.cpp
  LIBS orvalen_media)
