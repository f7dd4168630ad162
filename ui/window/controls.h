// The nine child controls' places, visibility, captions and enabled state,
// and the window's size limits, for the current screen and client size.
// Window thread only.
#pragma once
#include <cstdint>

#include "ui/window/window_shell.h"

namespace orvalen {

constexpr int32_t kCaptionReadUnits = 48;  // a button caption is read up to 47 units

constexpr int32_t kMinClientWidth = 560;   // units; the window is never made narrower
constexpr int32_t kMinClientHeight = 515;  // units
constexpr int32_t kDefaultWidth = 920;     // units; size of a new window
constexpr int32_t kDefaultHeight = 640;    // units

// Where a join-screen control (1 to 4) sits in a client area of
// clientWidth x clientHeight at `dpi`. Partly outside the area when the area
// is smaller than the card.
[[nodiscard]] ControlRect JoinControlRect(int32_t id, int32_t clientWidth, int32_t clientHeight,
                                          int32_t dpi);

// Where a control-bar button (5 to 9) sits in a client area clientWidth
// wide at `dpi`: left to right 6, 5, 8, 9, 7 inside the control bar.
[[nodiscard]] ControlRect CallButtonRect(int32_t id, int32_t clientWidth, int32_t dpi);

// The smallest size the window may be given: s(560) x s(515), with a dpi of
// 0 (not known yet) counted as 96.
[[nodiscard]] ControlRect MinTrackSize(int32_t dpi);
// The size of a new window: s(920) x s(640).
[[nodiscard]] ControlRect DefaultWindowSize(int32_t dpi);

// The caption a call button (5, 6, 8, 9) should carry for the current flags;
// the fixed caption for the others.
[[nodiscard]] const char16_t* WantedCaption(int32_t id);

// Shows the current screen's controls at their places for the client size;
// on the call screen also refreshes the buttons. A minimised window (no
// client size) keeps everything, including the cached size.
void LayoutControls();

// Sets captions that differ from the wanted ones (and only those) and
// enables the camera and microphone buttons exactly while connected and not
// leaving.
void RefreshCallButtons();

}  // namespace orvalen
