// Every status text the client shows, as constant UTF-16 strings in static
// storage: the status line keeps a pointer to one of these and nothing else.
// The two texts that name the platform's privacy controls are in
// call/device_texts.h, one definition per platform.
#pragma once

namespace orvalen {

inline constexpr char16_t kTextConnected[] = u"Connected";
inline constexpr char16_t kTextConnecting[] = u"Connecting...";  // the window's, until the welcome
inline constexpr char16_t kTextSpeakerUnavailable[] = u"Speaker unavailable";
inline constexpr char16_t kTextReconnecting[] = u"Connection lost. Reconnecting...";
inline constexpr char16_t kTextInvalidKey[] = u"Invalid or expired session key.";
inline constexpr char16_t kTextRoomFull[] = u"Room full. Up to four people can join.";
inline constexpr char16_t kTextCouldNotConnect[] =
    u"Could not connect. Check your connection and try again.";
inline constexpr char16_t kTextCallEnded[] = u"Call ended";
inline constexpr char16_t kTextEncodeFailed[] = u"Could not encode video";
inline constexpr char16_t kTextCameraStopped[] = u"Camera stopped. Try enabling it again.";
inline constexpr char16_t kTextVideoInitFailed[] = u"Video initialization failed";
inline constexpr char16_t kTextPasteKey[] = u"Paste the 32-character session key from your host.";
inline constexpr char16_t kTextShortName[] = u"Enter a short display name.";

}  // namespace orvalen
