// What the painters read of the window: the control ids they draw for and
// the part of the window record (ui/window/window_state.h builds on it) that
// decides what a paint shows. The painters get the paint target's width,
// height and dpi as arguments and take this record by reference, so what
// they keep (the back buffer, the call clock's start) lands in the real
// window state. Window thread only.
#pragma once
#include <cstdint>

#include "ui/render/dpi_scale.h"

namespace orvalen {

struct Surface;  // ui/render/surface.h

// Control ids: the command ids of the buttons and the index into
// WindowState::controls, in creation (and Tab) order.
constexpr int32_t kNameEdit = 1;
constexpr int32_t kKeyEdit = 2;
constexpr int32_t kJoinButton = 3;
constexpr int32_t kAdminButton = 4;
constexpr int32_t kCameraButton = 5;
constexpr int32_t kMicrophoneButton = 6;
constexpr int32_t kLeaveButton = 7;
constexpr int32_t kFitButton = 8;
constexpr int32_t kFullScreenButton = 9;
constexpr int32_t kControlSlots = 10;  // index 0 holds nothing

struct PaintState {
  Surface* backBuffer;               // off-screen surface of the paint size; null
                                     //   until the first paint (PaintWindow owns it)
  int32_t clientWidth;               // pixels, client size at the last layout pass
  int32_t clientHeight;              // pixels
  int32_t dpi;                       // dots per inch of every length, 96 = 100 %
  int32_t inCall;                    // 1 while the call screen is shown
  int32_t fullScreen;                // 1 while the window covers its monitor
  int32_t fitVideo;                  // 0 = crop pictures to fill, 1 = whole picture
  uint64_t callClockStart;           // ms of TickCount64; 0 = clock not started
  const char16_t* statusText = u"";  // constant static text; never null ("" = none)
};

}  // namespace orvalen
