// The call screen: participant tiles in a grid filling the window, the local
// preview as a tile or picture-in-picture, the control bar's panel, the
// status pill with the call clock and the notice of the latest status.
#pragma once
#include <cstdint>

#include "call/call_state.h"
#include "ui/render/paint_state.h"
#include "ui/render/surface.h"

namespace orvalen {

// Paints the whole client area, `width` x `height` pixels at `dpi`. Takes
// call.lock for the tiles and the room title. Starts ws.callClockStart at
// `nowMs` (TickCount64) on the first paint while connected.
void DrawCallScreen(Surface& s, int32_t width, int32_t height, int32_t dpi, PaintState& ws,
                    CallState& call, uint64_t nowMs);

}  // namespace orvalen
