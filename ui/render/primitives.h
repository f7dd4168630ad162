// Shared drawing operations of the window's look: the cyan corner brackets
// of framed panels and the line icons of the buttons and placeholders.
#pragma once
#include <cstdint>

#include "ui/render/surface.h"

namespace orvalen {

// Four L-shaped marks in ColorAccent on the corners of `r`, s(2) thick with
// arms of s(arm) pixels (8: control bar, 10: picture-in-picture, 16: card).
void DrawCornerBrackets(Surface& s, const Rect& r, int32_t arm, int32_t dpi);

// The line icon of `kind` (a button's command id, 3..9) centred on (cx, cy)
// with a pen of s(2) in `c`. Kind 9 is the expand glyph in a normal window
// and the restore glyph while `fullScreen`. Other kinds draw nothing.
void DrawIcon(Surface& s, int32_t kind, int32_t cx, int32_t cy, Color c, int32_t dpi,
              bool fullScreen);

}  // namespace orvalen
