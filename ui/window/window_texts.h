// The texts the window itself puts on the status line and the buttons:
// constant UTF-16 strings in static storage, so statusText and the captions
// can point at them. The call's status texts, which the painters also
// show, are in call/status_texts.h.
#pragma once

namespace orvalen {

inline constexpr char16_t kTextLeaving[] = u"Leaving...";
inline constexpr char16_t kTextCameraOn[] = u"Camera on";
inline constexpr char16_t kTextCameraOff[] = u"Camera off";
inline constexpr char16_t kTextMicrophoneOn[] = u"Microphone on";
inline constexpr char16_t kTextMuted[] = u"Muted";
inline constexpr char16_t kTextUnableToStart[] = u"Unable to start connection";
inline constexpr char16_t kTextEmpty[] = u"";

// Button captions, by control.
inline constexpr char16_t kCaptionJoin[] = u"Join room";
inline constexpr char16_t kCaptionAdmin[] = u"Room admin";
inline constexpr char16_t kCaptionStartVideo[] = u"Start video";
inline constexpr char16_t kCaptionStopVideo[] = u"Stop video";
inline constexpr char16_t kCaptionUnmute[] = u"Unmute";
inline constexpr char16_t kCaptionMute[] = u"Mute";
inline constexpr char16_t kCaptionLeave[] = u"Leave";
inline constexpr char16_t kCaptionFit[] = u"Fit";
inline constexpr char16_t kCaptionFill[] = u"Fill";
inline constexpr char16_t kCaptionFullScreen[] = u"Full screen";
inline constexpr char16_t kCaptionRestore[] = u"Restore";

// The window's title and its window class name.
inline constexpr char kWindowTitle[] = "Orvalen";

}  // namespace orvalen
