// Window composition: the back buffer, the join screen (card, dot grid,
// title, tagline, the two labelled field groups, the status or hint line)
// and the one-step copy of the finished picture to the window.
#pragma once
#include <cstdint>

#include "call/call_state.h"
#include "ui/render/paint_state.h"
#include "ui/render/surface.h"

namespace orvalen {

// Paints the whole client area onto `window`, `width` x `height` pixels at
// `dpi`: into ws.backBuffer (made or re-made for that size), then one copy.
// `ws` is the window's real record: the back buffer and the call clock's
// start are kept in it. `focusedControl` is the id of the control with the
// keyboard focus (kNameEdit, kKeyEdit or anything else). Nothing is drawn
// when the area is empty or `minimised`.
void PaintWindow(Surface& window, int32_t width, int32_t height, int32_t dpi, PaintState& ws,
                 CallState& call, int32_t focusedControl, bool minimised, uint64_t nowMs);

// The join screen alone, `width` x `height` pixels at `dpi`.
void DrawJoinScreen(Surface& s, int32_t width, int32_t height, int32_t dpi, const PaintState& ws,
                    int32_t focusedControl);

// Frees the back buffer (window destruction). The fonts and the edit brush
// belong to the platform window, which frees them itself.
void ReleaseBackBuffer(PaintState& ws);

}  // namespace orvalen
