// Linux side of the drawing surface: making surfaces over Cairo image
// surfaces or over a Cairo context handed out by the toolkit, reading their
// pixels, and the font families that stand in for the window's five fonts.
// Only Linux platform files and Linux tests include this header.
#pragma once
#include <cairo.h>

#include <cstdint>

#include "ui/render/surface.h"
#include "ui/render/surface_image.h"

namespace orvalen {

// A surface drawing onto `cr` (not owned, referenced for the surface's
// life), e.g. a widget's draw context of width x height. Returns null when
// it cannot be made. Free with DestroySurface (surface_image.h).
[[nodiscard]] Surface* WrapCairoContext(cairo_t* cr, int32_t width, int32_t height, int32_t dpi);

// Points a wrapped surface at another context of width x height (the next
// draw's), keeping its fonts and layout, so one wrapper serves every paint
// without allocating. A null `cr` lets go of the current context (at the
// end of a draw); the surface must not be drawn on until the next rewrap.
// Not for off-screen surfaces.
void RewrapCairoContext(Surface& s, cairo_t* cr, int32_t width, int32_t height);

// The rectangles (at most `maxRects`, left in `rects`) holding every pixel
// of `s` that may have changed since the last call: a back buffer knows
// which parts its paints drew again; any other surface answers its whole
// area. Returns their number, 0 = nothing changed. Draws what the back
// buffer was given first.
[[nodiscard]] int32_t TakeSurfaceDamage(Surface& s, Rect* rects, int32_t maxRects);

// The pixels of off-screen surface `back` as a pattern (device pixels, at
// the origin) that reads them when it is drawn, not when a recording takes
// it: a toolkit's recorded draw then keeps no copy of the buffer. Holds a
// reference to the image. Null for a wrapped surface; else free with
// cairo_pattern_destroy. Draws what a back buffer was given first.
[[nodiscard]] cairo_pattern_t* BackBufferSource(Surface& back);

// The image under an off-screen surface, flushed; null for a wrapped one.
// A back buffer finishes drawing what it was given first.
[[nodiscard]] cairo_surface_t* SurfaceImage(Surface& s);

// Writes an off-screen surface as a PNG file. Returns true on success.
[[nodiscard]] bool WriteSurfacePng(Surface& s, const char* path);

// Font family list (fontconfig names, first choice first) that stands in
// for `font`'s face on Linux; other scripts fall back through fontconfig.
[[nodiscard]] const char* LinuxFontFamily(FontId font);

}  // namespace orvalen
