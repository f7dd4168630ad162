// The window thread's one record and the DPI scaling every window length
// goes through. Portable: platform handles are opaque pointers that only the
// platform window files (GTK on Linux, Win32 on Windows) create and read.
// Not for call state: that is CallState (client/call_state.h).
#pragma once
#include <cstdint>

namespace orvalen {

struct Surface;  // ui/render/surface.h

constexpr int32_t kBaseDpi = 96;  // dots per inch of 100 % scaling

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

// Room for the platform's saved window placement (Win32 WINDOWPLACEMENT is
// 44 bytes; the GTK shell keeps position, size and maximised state).
constexpr int32_t kSavedPlacementBytes = 64;

struct WindowState {
  void* controls[kControlSlots];  // platform child controls by id 1..9
  void* BodyFont;                 // platform font handles, made with the
  void* TitleFont;                //   controls, released at destruction
  void* LabelFont;
  void* KeyFont;
  void* ButtonFont;
  void* EditBrush;       // platform brush of the edit fields' background
  Surface* backBuffer;   // off-screen surface of the client size; null
                         //   until the first paint (PaintWindow owns it)
  int32_t clientWidth;   // pixels, client size at the last layout pass
  int32_t clientHeight;  // pixels
  int32_t dpi;           // dots per inch of every length, 96 = 100 %
  int32_t inCall;        // 1 while the call screen is shown
  int32_t fullScreen;    // 1 while the window covers its monitor
  int32_t fitVideo;      // 0 = crop pictures to fill, 1 = whole picture
  alignas(8) uint8_t savedPlacement[kSavedPlacementBytes];  // before full screen
  uint64_t callClockStart;           // ms of TickCount64; 0 = clock not started
  const char16_t* statusText = u"";  // constant static text; never null ("" = none)
};

// The process's one WindowState, used only by the window thread. Static,
// zero at start except statusText, which points at an empty text (as in
// every value-initialised WindowState).
extern WindowState gWindowState;

// a × b / c rounded to the nearest integer, halves away from zero, with a
// 64-bit intermediate product, as Win32 MulDiv computes it. Returns -1 when
// c is 0 or the result does not fit in 32 bits (MulDiv's failure value).
[[nodiscard]] constexpr int32_t MulDivRound(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t p = static_cast<int64_t>(a) * b;
  int64_t d = c;
  bool negative = (p < 0) != (d < 0);
  if (p < 0) p = -p;
  if (d < 0) d = -d;
  int64_t q = (p + d / 2) / d;
  if (negative) q = -q;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int32_t>(q);
}

// s(n): a length of n units at 96 dpi scaled to `dpi`.
[[nodiscard]] constexpr int32_t ScaleForDpi(int32_t n, int32_t dpi) {
  return MulDivRound(n, dpi, kBaseDpi);
}

}  // namespace orvalen
