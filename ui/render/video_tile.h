// One participant's tile of the call screen: the latest picture, cropped or
// letterboxed, or a placeholder with the initial (remote) or a camera icon
// (local preview) and a caption; always a name tag at the bottom left.
#pragma once
#include <cstdint>

#include "call/call_state.h"
#include "ui/render/paint_state.h"
#include "ui/render/surface.h"

namespace orvalen {

// Draws slot `slot` (0..3 remote, 4 the local preview) into `tile`, lengths
// scaled to `dpi`, the target's dots per inch. The
// caller holds call.lock. `pictureInPicture` (only for the preview over the
// grid) adds a frame and brackets and leaves out the placeholder caption.
// A remote picture's tile publishes the rows it reads (call.shownRows) and
// has the picture decoded whole when it lacks some (HoldPictureRows).
void DrawVideoTile(Surface& s, int32_t dpi, const PaintState& ws, CallState& call, int32_t slot,
                   const Rect& tile, bool pictureInPicture);

}  // namespace orvalen
