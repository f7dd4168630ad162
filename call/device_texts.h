// The two status texts that name the platform's privacy controls: one
// definition per platform (device_texts_posix.cpp, device_texts_win32.cpp).
// Constant UTF-16 strings in static storage, as every status text.
#pragma once

namespace orvalen {

// Posted by the sender thread when the microphone cannot be opened.
extern const char16_t kMicrophoneUnavailableText[];
// Shown by the video thread when no camera can be opened.
extern const char16_t kCameraUnavailableText[];

}  // namespace orvalen
