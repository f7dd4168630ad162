// Off-screen images that every platform's surface can make and read back:
// the targets of the pixel tests, the benchmarks and the snapshots. The
// window itself paints through the platform's own wrapper (surface_cairo.h,
// surface_gdi.h), not through these.
#pragma once
#include <cstdint>

#include "ui/render/surface.h"

namespace orvalen {

// An off-screen 24-bit RGB image of width x height whose fonts are sized for
// `dpi` (Linux: a Cairo image; Windows: a top-down DIB section in a memory
// context). Returns null when it cannot be made. Free with DestroySurface.
[[nodiscard]] Surface* CreateImageSurface(int32_t width, int32_t height, int32_t dpi);

// Frees a surface made by CreateImageSurface or a platform wrapper.
void DestroySurface(Surface* s);

// One pixel of an off-screen surface, everything drawn so far included;
// black outside it or when the surface wraps a window.
[[nodiscard]] Color ReadPixel(Surface& s, int32_t x, int32_t y);

}  // namespace orvalen
