// Window composition: the back buffer, the join screen (card, dot grid,
// title, tagline, the two labelled field groups, the status or hint line)
// and the one-step copy of the finished picture to the window.
#pragma once
#include <cstdint>

#include "client/call_state.h"
#include "ui/render/surface.h"
#include "ui/window/window_state.h"

namespace orvalen {

// Paints the whole client area onto `window`: into ws.backBuffer (made or
// re-made for the client size), then one copy. `focusedControl` is the id
// of the control with the keyboard focus (kNameEdit, kKeyEdit or anything
// else). Nothing is drawn when the client area is empty or `minimised`.
void PaintWindow(WindowState& ws, CallState& call, Surface& window, int32_t focusedControl,
                 bool minimised, uint64_t nowMs);

// The join screen alone, at ws.clientWidth x ws.clientHeight.
void DrawJoinScreen(Surface& s, const WindowState& ws, int32_t focusedControl);

// Frees the back buffer (window destruction). The fonts and the edit brush
// belong to the platform window, which frees them itself.
void ReleaseBackBuffer(WindowState& ws);

}  // namespace orvalen
