// Layout of the nine controls and the call buttons' captions and enabled
// state. Lengths scale with s(n) = ScaleForDpi(n, dpi); sums of scaled
// lengths are scaled term by term.
#include "ui/window/controls.h"

#include "call/call_state.h"
#include "ui/render/layout.h"
#include "ui/window/window_state.h"
#include "ui/window/window_texts.h"

namespace orvalen {

// Control-bar order, left to right: microphone, camera, fit, full screen,
// leave.
constexpr int32_t kBarOrder[] = {kMicrophoneButton, kCameraButton, kFitButton, kFullScreenButton,
                                 kLeaveButton};
constexpr int32_t kBarInset = 8;          // units from the bar's left and top edges
constexpr int32_t kBarGap = 6;            // units between buttons
constexpr int32_t kBarButtonHeight = 40;  // units

// Centres the join card in the client area and places each control by its offset from the card's
// corner. x0 is the left edge of the card's content, 32 units in. Both rows span 410 units from
// there: a field has 13 units free on each side (13 + 384 + 13), and the buttons are 241 and 159
// wide with 10 between them.
ControlRect JoinControlRect(int32_t id, int32_t clientWidth, int32_t clientHeight, int32_t dpi) {
  const auto s = [dpi](int32_t n) { return ScaleForDpi(n, dpi); };
  const int32_t cardLeft = (clientWidth - s(kJoinCardWidth)) / 2;
  const int32_t cardTop = (clientHeight - s(kJoinCardHeight)) / 2;
  const int32_t x0 = cardLeft + s(32);
  switch (id) {
    case kNameEdit:
      return {x0 + s(13), cardTop + s(139), s(384), s(24)};
    case kKeyEdit:
      return {x0 + s(13), cardTop + s(221), s(384), s(24)};
    case kJoinButton:
      return {x0, cardTop + s(289), s(241), s(46)};
    case kAdminButton:
      return {x0 + s(251), cardTop + s(289), s(159), s(46)};
    default:
      return {0, 0, 0, 0};
  }
}

ControlRect CallButtonRect(int32_t id, int32_t clientWidth, int32_t dpi) {
  const bool wide = ControlBarIsWide(clientWidth, dpi);
  const Rect bar = ControlBarRect(clientWidth, dpi);
  int32_t x = bar.left + ScaleForDpi(kBarInset, dpi);
  const int32_t y = bar.top + ScaleForDpi(kBarInset, dpi);
  // Walks the bar from the left, adding up widths and gaps until it meets the wanted button, so a
  // changed width or order moves every button after it. An id that is not in the bar ends in the
  // empty rectangle.
  for (const int32_t button : kBarOrder) {
    const int32_t width = ScaleForDpi(ControlBarButtonWidth(button, wide), dpi);
    if (button == id) return {x, y, width, ScaleForDpi(kBarButtonHeight, dpi)};
    x += width + ScaleForDpi(kBarGap, dpi);
  }
  return {0, 0, 0, 0};
}

ControlRect MinTrackSize(int32_t dpi) {
  const int32_t d = dpi == 0 ? kBaseDpi : dpi;
  return {0, 0, ScaleForDpi(kMinClientWidth, d), ScaleForDpi(kMinClientHeight, d)};
}

ControlRect DefaultWindowSize(int32_t dpi) {
  return {0, 0, ScaleForDpi(kDefaultWidth, dpi), ScaleForDpi(kDefaultHeight, dpi)};
}

// A switch button's caption names what a click will do, not the present state: with the camera on
// it offers to stop the video. The edit fields and unknown ids give null, which SameText must not
// be handed.
const char16_t* WantedCaption(int32_t id) {
  switch (id) {
    case kJoinButton:
      return kCaptionJoin;
    case kAdminButton:
      return kCaptionAdmin;
    case kCameraButton:
      return gCallState.cameraOn.load() == 1 ? kCaptionStopVideo : kCaptionStartVideo;
    case kMicrophoneButton:
      return gCallState.microphoneOn.load() == 1 ? kCaptionMute : kCaptionUnmute;
    case kLeaveButton:
      return kCaptionLeave;
    case kFitButton:
      return gWindowState.fitVideo == 1 ? kCaptionFill : kCaptionFit;
    case kFullScreenButton:
      return gWindowState.fullScreen == 1 ? kCaptionRestore : kCaptionFullScreen;
    default:
      return nullptr;
  }
}

static bool SameText(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  // The loop also stops where a ends, so this is true only when both texts end together: "ab"
  // against "abc" compares 0 with 'c' and fails.
  return *a == *b;
}

void RefreshCallButtons() {
  // Join, admin and leave are left out because their captions never change after creation.
  constexpr int32_t kSwitchButtons[] = {kCameraButton, kMicrophoneButton, kFitButton,
                                        kFullScreenButton};
  for (const int32_t id : kSwitchButtons) {
    const char16_t* wanted = WantedCaption(id);
    char16_t current[kCaptionReadUnits];
    (void)ReadControlText(id, current, kCaptionReadUnits);
    // WM_CALL_CHANGED comes many times a second: an unchanged caption is
    // neither set nor repainted.
    if (!SameText(current, wanted)) SetControlText(id, wanted);
  }
  // The same condition as CallSwitchesAllowed in commands.cpp; keep the two alike. Disabling the
  // buttons does not replace that check, since Ctrl+D and Ctrl+E reach HandleCommand without the
  // button.
  const int32_t allowed =
      gCallState.connected.load() == 1 && gCallState.leaveRequested.load() == 0 ? 1 : 0;
  EnableControl(kCameraButton, allowed);
  EnableControl(kMicrophoneButton, allowed);
}

void LayoutControls() {
  int32_t width = 0;
  int32_t height = 0;
  // Leaving here also skips showing and hiding, so a screen change made while minimised reaches
  // the controls only with a later call.
  if (ReadClientSize(&width, &height) == 0 || width == 0 || height == 0) return;
  gWindowState.clientWidth = width;
  gWindowState.clientHeight = height;
  const int32_t dpi = gWindowState.dpi;
  const int32_t inCall = gWindowState.inCall;
  // Both loops rely on consecutive ids, 1 to 4 for the join screen and 5 to 9 for the call screen.
  for (int32_t id = kNameEdit; id <= kAdminButton; ++id) {
    PlaceControl(id, inCall == 0 ? 1 : 0, JoinControlRect(id, width, height, dpi));
  }
  for (int32_t id = kCameraButton; id <= kFullScreenButton; ++id) {
    PlaceControl(id, inCall == 1 ? 1 : 0, CallButtonRect(id, width, dpi));
  }
  if (inCall == 1) RefreshCallButtons();
  RepaintWindow();
}

}  // namespace orvalen
