// The owner-drawn push buttons of the window ("Join room", "Room admin" and
// the five control-bar buttons): a chamfered plate coloured by role and
// state, a line icon and the caption, and a focus underline.
#pragma once
#include <cstdint>

#include "call/call_state.h"
#include "ui/render/paint_state.h"
#include "ui/render/surface.h"

namespace orvalen {

constexpr int32_t kButtonCaptionUnits = 48;  // caption read from the control, 47 + 0

// What the platform hands over for one button draw (Win32: DRAWITEMSTRUCT
// plus the hover flag and caption of the control).
struct OwnerButtonItem {
  int32_t id;               // command id 3..9
  uint32_t itemState;       // kButton* bits (layout.h), equal to Win32 ODS_*
  bool hover;               // mouse over the button
  Rect rcItem;              // the button's rectangle on `s` (Win32: left, top 0)
  const char16_t* caption;  // zero-terminated; the first 47 units are drawn
};

// Draws `item` on `s`, whose lengths are at `dpi`; item.rcItem is the
// button's width and height on it. The compact (caption only) look follows
// the window's own client width and dpi in `ws`, as the control layout does.
void DrawOwnerButton(Surface& s, int32_t dpi, const OwnerButtonItem& item, const PaintState& ws,
                     const CallState& call);

}  // namespace orvalen
