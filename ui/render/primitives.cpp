// Corner brackets and line icons, drawn only through the Surface operations.
#include "ui/render/primitives.h"

#include <algorithm>

#include "ui/render/paint_state.h"
#include "ui/render/palette.h"

namespace orvalen {
namespace {

// Kinds outside this range return from DrawIcon before a pen is selected.
constexpr int32_t kIconKindFirst = 3;
constexpr int32_t kIconKindLast = 9;

// The barbs start at the tip, so they also paint the tip pixel that the shaft leaves out as its
// end point. At 96 dpi a, b, c are 9, 6, 3: the shaft runs from cx-9 to cx+9 and the barbs go back
// to cx+3, cy-6 and cy+6.
void DrawArrow(Surface& s, int32_t cx, int32_t cy, int32_t a, int32_t b, int32_t c) {
  SurfaceLine(s, {cx - a, cy}, {cx + a, cy});
  SurfaceLine(s, {cx + a, cy}, {cx + c, cy - b});
  SurfaceLine(s, {cx + a, cy}, {cx + c, cy + b});
}

void DrawCamera(Surface& s, int32_t cx, int32_t cy, int32_t a, int32_t b, int32_t c) {
  SurfaceRoundRect(s, {cx - a, cy - b, cx + c, cy + b}, c, c);
  // Each line starts where the last one ended, which fills in the end point SurfaceLine omits.
  SurfaceLine(s, {cx + c, cy - c}, {cx + a, cy - b});
  SurfaceLine(s, {cx + a, cy - b}, {cx + a, cy + b});
  SurfaceLine(s, {cx + a, cy + b}, {cx + c, cy + c});
}

void DrawMicrophone(Surface& s, int32_t cx, int32_t cy, int32_t a, int32_t b, int32_t c) {
  // Corner ellipses as wide as the box (2 * c) turn its ends into half rounds.
  SurfaceRoundRect(s, {cx - c, cy - a, cx + c, cy + c}, 2 * c, 2 * c);
  // Counterclockwise from the left radial to the right one passes the bottom, giving the cradle's
  // lower half.
  SurfaceArc(s, {cx - b, cy - b, cx + b, cy + b}, {cx - b, cy}, {cx + b, cy});
  SurfaceLine(s, {cx, cy + b}, {cx, cy + a});
  // The + 1 makes up for the omitted end point, so the foot reaches as far right as left.
  SurfaceLine(s, {cx - c, cy + a}, {cx + c + 1, cy + a});
}

void DrawHandset(Surface& s, int32_t cx, int32_t cy, int32_t a, int32_t b, int32_t c) {
  // Starting at the right radial gives the upper half; swapping the ends would give the lower. At
  // 96 dpi the box spans cy-3 to cy+9, so its middle is the radials' cy+3.
  SurfaceArc(s, {cx - a, cy - c, cx + a, cy + a}, {cx + a, cy + c}, {cx - a, cy + c});
  SurfaceLine(s, {cx - a, cy + c}, {cx - b, cy + c});
  SurfaceLine(s, {cx + b, cy + c}, {cx + a, cy + c});
}

void DrawFit(Surface& s, int32_t cx, int32_t cy, int32_t a, int32_t b, int32_t c) {
  SurfaceRectangle(s, {cx - a, cy - b, cx + a, cy + b});
  SurfaceLine(s, {cx - b, cy}, {cx + b, cy});
  SurfaceLine(s, {cx - b, cy}, {cx - c, cy - c});
  SurfaceLine(s, {cx + b, cy}, {cx + c, cy + c});
}

// Expand: marks at the outer corners, arms pointing in. Restore: marks near
// the centre, arms pointing out.
void DrawFullScreen(Surface& s, int32_t cx, int32_t cy, int32_t a, int32_t c, bool fullScreen) {
  constexpr int32_t kSigns[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  const int32_t d = fullScreen ? c : a;
  // Whichever of a and c is not d: with 9 and 3, d = 9 gives e = 3, and d = 3 gives e = 9.
  const int32_t e = (a + c) - d;
  for (const auto& sign : kSigns) {
    const int32_t sx = sign[0];
    const int32_t sy = sign[1];
    const Point corner = {cx + sx * d, cy + sy * d};
    SurfaceLine(s, corner, {cx + sx * e, cy + sy * d});
    SurfaceLine(s, corner, {cx + sx * d, cy + sy * e});
  }
}

}  // namespace

void DrawCornerBrackets(Surface& s, const Rect& r, int32_t arm, int32_t dpi) {
  const int32_t t = ScaleForDpi(2, dpi);
  const int32_t k = ScaleForDpi(arm, dpi);
  // Two bars per corner, all inside r; their shared t x t square is filled twice in the same
  // opaque colour.
  const Rect marks[8] = {
      {r.left, r.top, r.left + k, r.top + t},
      {r.left, r.top, r.left + t, r.top + k},
      {r.right - k, r.top, r.right, r.top + t},
      {r.right - t, r.top, r.right, r.top + k},
      {r.left, r.bottom - t, r.left + k, r.bottom},
      {r.left, r.bottom - k, r.left + t, r.bottom},
      {r.right - k, r.bottom - t, r.right, r.bottom},
      {r.right - t, r.bottom - k, r.right, r.bottom},
  };
  for (const Rect& m : marks) SurfaceFill(s, m, ColorAccent);
}

void DrawIcon(Surface& s, int32_t kind, int32_t cx, int32_t cy, Color c, int32_t dpi,
              bool fullScreen) {
  if (kind < kIconKindFirst || kind > kIconKindLast) return;
  const int32_t a = ScaleForDpi(9, dpi);
  const int32_t b = ScaleForDpi(6, dpi);
  const int32_t u = ScaleForDpi(3, dpi);
  SurfaceSelectPen(s, c, std::max(ScaleForDpi(2, dpi), 1));
  switch (kind) {
    case kJoinButton:
    case kAdminButton:
      DrawArrow(s, cx, cy, a, b, u);
      break;
    case kCameraButton:
      DrawCamera(s, cx, cy, a, b, u);
      break;
    case kMicrophoneButton:
      DrawMicrophone(s, cx, cy, a, b, u);
      break;
    case kLeaveButton:
      DrawHandset(s, cx, cy, a, b, u);
      break;
    case kFitButton:
      DrawFit(s, cx, cy, a, b, u);
      break;
    case kFullScreenButton:
      DrawFullScreen(s, cx, cy, a, u, fullScreen);
      break;
    default:
      break;
  }
  // Cases must break, not return, or the pen would stay selected.
  SurfaceRestorePen(s);
}

}  // namespace orvalen
