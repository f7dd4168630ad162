// Windows side of the drawing surface: GDI device contexts as Surfaces, and
// the five window fonts made for a dpi. Only Windows platform files and
// Windows tests include this header.
#pragma once
#include <windows.h>

#include <cstdint>

#include "ui/render/surface.h"
#include "ui/render/surface_image.h"

namespace orvalen {

// One of the window's five fonts for `dpi` (CreateFontW: character height
// -s(size), the face, size and weight of kFontStyles, DEFAULT_CHARSET,
// CLEARTYPE_QUALITY). Null when it cannot be made; the caller owns it and
// deletes it with DeleteObject.
[[nodiscard]] HFONT CreateWindowFont(FontId font, int32_t dpi);

// A surface drawing onto `dc` (not owned) of width x height pixels with the
// fonts `fonts`, indexed by FontId (not owned; they must outlive the
// surface and every back buffer made from it). Returns null when it cannot
// be made. Free with DestroySurface. The context's selected objects are
// unchanged whenever a surface operation returns.
[[nodiscard]] Surface* WrapDeviceContext(HDC dc, int32_t width, int32_t height, int32_t dpi,
                                         const HFONT fonts[kFontCount]);

// Points a wrapped surface at another context of width x height (the next
// WM_PAINT's or WM_DRAWITEM's), so one wrapper serves every paint without
// allocating. Not for off-screen surfaces.
void RewrapDeviceContext(Surface& s, HDC dc, int32_t width, int32_t height);

// The context a surface draws on: the wrapped one, or the memory context of
// an off-screen surface.
[[nodiscard]] HDC SurfaceDeviceContext(Surface& s);

}  // namespace orvalen
