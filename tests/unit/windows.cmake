# Windows platform files under Wine: the WinHTTP transport against a
# scripted peer, the WIC codec, the no-device paths of camera and audio.
if(WIN32)
  orvalen_unit_test(windows_platform_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_transport_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/windows_codec_test.cpp
    LIBS orvalen_client orvalen_transport orvalen_audio_device orvalen_camera_device
         orvalen_public_host orvalen_base ws2_32 windowscodecs ole32)
endif()
