# Microphone, speakers and camera: the library orvalen_media, included from
# the top-level CMakeLists after client/ and video/. The portable ring,
# format and crop-and-scale logic builds on both platforms; the backends are
# GStreamer on Linux and winmm / Media Foundation on Windows.
set(media_client ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(media_video ${CMAKE_CURRENT_LIST_DIR}/../video ABSOLUTE)

set(media_portable)
foreach(f ${media_client}/audio_ring.cpp ${media_video}/camera_frames.cpp)
  if(EXISTS ${f})
    list(APPEND media_portable ${f})
  endif()
endforeach()

set(media_win32 ${media_client}/device_texts_win32.cpp)
set(media_win32_deps)
if(EXISTS ${media_client}/audio_device_winmm.cpp)
  list(APPEND media_win32 ${media_client}/audio_device_winmm.cpp)
  list(APPEND media_win32_deps winmm)
endif()
if(EXISTS ${media_video}/camera_mf.cpp)
  list(APPEND media_win32 ${media_video}/camera_mf.cpp)
  list(APPEND media_win32_deps mfreadwrite mfplat mf mfuuid ole32)
endif()

set(media_posix_deps)
if(NOT WIN32)
  pkg_check_modules(GST REQUIRED IMPORTED_TARGET
                    gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0)
  set(media_posix_deps PkgConfig::GST)
endif()

orvalen_library(orvalen_media
  SOURCES ${media_portable}
  POSIX ${media_client}/device_texts_posix.cpp
        ${media_client}/media_gst.cpp
        ${media_client}/audio_device_gst.cpp
        ${media_video}/camera_gst.cpp
  WIN32 ${media_win32}
  DEPS orvalen_base
  POSIX_DEPS ${media_posix_deps}
  WIN32_DEPS ${media_win32_deps})
