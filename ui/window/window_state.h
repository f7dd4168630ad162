// The window thread's one record. Portable: platform handles are opaque
// pointers that only the platform window files (GTK on Linux, Win32 on
// Windows) create and read.
// Not for call state: that is CallState (call/call_state.h).
#pragma once
#include <cstdint>

#include "ui/render/paint_state.h"

namespace orvalen {

// Room for the platform's saved window placement (Win32 WINDOWPLACEMENT is
// 44 bytes; the GTK shell keeps position, size and maximised state).
constexpr int32_t kSavedPlacementBytes = 64;

// The painters' part (PaintState: back buffer, client size, dpi, screen
// flags, call clock, status text) and the platform's handles.
struct WindowState : PaintState {
  void* controls[kControlSlots];  // platform child controls by id 1..9
  void* BodyFont;                 // platform font handles, made with the
  void* TitleFont;                //   controls, released at destruction
  void* LabelFont;
  void* KeyFont;
  void* ButtonFont;
  void* EditBrush;  // platform brush of the edit fields' background
  alignas(8) uint8_t savedPlacement[kSavedPlacementBytes];  // before full screen
};

// The process's one WindowState, used only by the window thread. Static,
// zero at start except statusText, which points at an empty text (as in
// every value-initialised WindowState).
extern WindowState gWindowState;

}  // namespace orvalen
