// The drawing surface every painter of ui/render draws through: an opaque
// raster target with one definition per platform (surface_cairo.cpp on
// Linux, the GDI surface on Windows), chosen at link time. Coordinates are
// device pixels; every rectangle is left, top, right, bottom with right and
// bottom excluded. Not for layout decisions: those are in layout.h.
#pragma once
#include <cstdint>

#include "call/shared_picture.h"
#include "call/video_frame.h"

namespace orvalen {

struct Color {
  uint8_t r, g, b;
  friend constexpr bool operator==(Color, Color) = default;
};

struct Point {
  int32_t x, y;
  friend constexpr bool operator==(Point, Point) = default;
};

struct Rect {
  int32_t left, top, right, bottom;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

[[nodiscard]] constexpr Rect InflateRect(Rect r, int32_t dx, int32_t dy) {
  return {r.left - dx, r.top - dy, r.right + dx, r.bottom + dy};
}
[[nodiscard]] constexpr Rect OffsetRect(Rect r, int32_t dx, int32_t dy) {
  return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
// No pixel (right or bottom not beyond left or top).
[[nodiscard]] constexpr bool IsEmpty(const Rect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}
// The pixels in both; empty (IsEmpty) when none.
[[nodiscard]] constexpr Rect Intersect(const Rect& a, const Rect& b) {
  return {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
          a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
}
// The smallest rectangle holding both.
[[nodiscard]] constexpr Rect Union(const Rect& a, const Rect& b) {
  return {a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
          a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}

// The five fonts of the window. Sizes are character heights in units of
// 96 dpi (the surface scales them with its dpi); weights 100..900.
enum class FontId : int32_t { kBody = 0, kTitle, kLabel, kKey, kButton };
constexpr int32_t kFontCount = 5;

struct FontStyle {
  const char* face;  // the face the Windows build asks for
  int32_t size;      // units at 96 dpi, character height
  int32_t weight;
};

constexpr FontStyle kFontStyles[kFontCount] = {
    {"Segoe UI", 17, 400},     // kBody
    {"Bahnschrift", 39, 700},  // kTitle
    {"Bahnschrift", 13, 500},  // kLabel
    {"Consolas", 17, 400},     // kKey
    {"Bahnschrift", 15, 600},  // kButton
};

enum class TextAlign : int32_t { kLeft = 0, kCenter, kRight };

struct Surface;  // one definition per platform

// The dpi the surface's fonts were made for.
[[nodiscard]] int32_t SurfaceDpi(const Surface& s);

// Solid fill of `r`. Empty or inverted rectangles draw nothing.
void SurfaceFill(Surface& s, const Rect& r, Color c);

// A 1-pixel border on the inside edge of `r`.
void SurfaceFrame(Surface& s, const Rect& r, Color c);

// A disk of radius `radius` centred on the pixel (cx, cy): the shape GDI
// fills for the box (cx-r, cy-r, cx+r+1, cy+r+1) with no outline, so it
// spans 2r+1 pixels in both directions. No outline.
void SurfaceDisk(Surface& s, int32_t cx, int32_t cy, int32_t radius, Color c);

// The disk's row `dy` (-radius..radius) covers cx - h .. cx + h, h being
// this: the pixels whose centres lie inside the circle of radius + 1/2,
// dx^2 + dy^2 <= r^2 + r. Every surface fills exactly these rows.
[[nodiscard]] constexpr int32_t DiskRowHalfWidth(int32_t radius, int32_t dy) {
  const int64_t rest = int64_t{radius} * radius + radius - int64_t{dy} * dy;
  if (rest < 0) return -1;
  int64_t h = 0;
  int64_t step = int64_t{1} << 31;
  for (; step > 0; step >>= 1) {
    if ((h + step) * (h + step) <= rest) h += step;
  }
  return static_cast<int32_t>(h);
}

// One line of `text` (zero-terminated UTF-16) in `r`: vertically centred,
// clipped to `r`, cut with "..." at the end when too wide, "&" shown as is.
// The background stays (transparent text).
void SurfaceText(Surface& s, const char16_t* text, const Rect& r, FontId font, Color c,
                 TextAlign align);

// Width of `text` in pixels in `font`.
[[nodiscard]] int32_t SurfaceMeasureText(Surface& s, const char16_t* text, FontId font);

// Stretches the whole 480 x 360 picture into the destination rectangle
// `dest` (which may overhang `clip`); pixels outside `clip` stay untouched.
// A surface may hold a reference to `picture` and read it after the call (a
// back buffer until it settles): the caller must hold one during the call
// (the slot's, under the call lock), and no one changes its pixels.
// `serial` names the picture (the slot's pictureSerial): a surface that
// keeps the picture scaled redraws it only when the serial or the size
// changes. kNoPictureSerial: drawn anew every paint.
void SurfacePicture(Surface& s, const Rect& clip, const Rect& dest, const SharedPicture& picture,
                    uint32_t serial);

// Pen lines. SurfaceSelectPen makes a solid pen of `width` pixels (at least
// 1) with a hollow brush; SurfaceRestorePen puts back what was selected
// before and deletes the pen. Between the two:
//   SurfaceLine: from `from` to `to`, leaving out the end point;
//   SurfaceArc: on the ellipse of `box`, counterclockwise (as seen on the
//     screen) from the radial through `start` to the radial through `end`;
//     the whole ellipse when both lie on one radial;
//   SurfaceRoundRect: outline of `box` with corner ellipses ew x eh;
//   SurfaceRectangle: outline of `box`.
// The outline of a box runs through its pixels left..right-1, top..bottom-1.
void SurfaceSelectPen(Surface& s, Color c, int32_t width);
void SurfaceRestorePen(Surface& s);
void SurfaceLine(Surface& s, Point from, Point to);
void SurfaceArc(Surface& s, const Rect& box, Point start, Point end);
void SurfaceRoundRect(Surface& s, const Rect& box, int32_t ew, int32_t eh);
void SurfaceRectangle(Surface& s, const Rect& box);

// A polygon through the pixels `points`, filled with `fill` and outlined
// 1 pixel wide in `outline`. At most kMaxPolygonPoints points.
constexpr int32_t kMaxPolygonPoints = 16;
void SurfacePolygon(Surface& s, const Point* points, int32_t count, Color fill, Color outline);

// One pixel.
void SurfacePixel(Surface& s, int32_t x, int32_t y, Color c);

// Back buffer: an off-screen surface of `width` x `height` like `target`
// (same dpi and fonts). Returns null when it cannot be made.
[[nodiscard]] Surface* CreateBackBuffer(Surface& target, int32_t width, int32_t height);
// Size of an off-screen surface; false when it cannot be read.
[[nodiscard]] bool SurfaceSize(const Surface& s, int32_t* width, int32_t* height);
// Copies (0, 0, width, height) of `source` to `target` at (0, 0) in one step.
// A back buffer may finish drawing what it was given first.
void SurfaceCopy(Surface& target, Surface& source, int32_t width, int32_t height);
// Frees an off-screen surface made by CreateBackBuffer.
void DestroyBackBuffer(Surface* s);

}  // namespace orvalen
