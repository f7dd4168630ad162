// Join screen painter and the back-buffer rules of the window's painting.
#include "ui/render/join_screen.h"

#include "ui/render/call_screen.h"
#include "ui/render/layout.h"
#include "ui/render/palette.h"
#include "ui/render/primitives.h"

namespace orvalen {
namespace {

// Composes each window frame off screen and copies it over in one step, so a half-drawn picture
// does not reach the window. PaintWindow keeps the back buffer in PaintState between paints,
// replaces it when the client size changes, and hands it to either the call painter or the join
// painter according to ws.inCall. The join painter only reads PaintState and centres a fixed-size
// card over a dot grid.
constexpr int32_t kCardBracketArm = 16;
constexpr int32_t kDotOrigin = 12;  // units
constexpr int32_t kDotPitch = 24;   // units

// Lays out one group from its top edge: the label takes 22 units, and the box runs from 27 to 73.
// Focus changes only colours and the corner mark, so nothing moves when it shifts.
void DrawFieldGroup(Surface& s, int32_t dpi, int32_t x, int32_t top, const char16_t* label,
                    bool focused) {
  auto S = [dpi](int32_t n) { return ScaleForDpi(n, dpi); };
  SurfaceText(s, label, {x, top, x + S(410), top + S(22)}, FontId::kLabel,
              focused ? ColorAccent : ColorMutedText, TextAlign::kLeft);
  const Rect box = {x, top + S(27), x + S(410), top + S(27) + S(46)};
  SurfaceFill(s, box, ColorField);
  if (focused) {
    SurfaceFrame(s, box, ColorAccent);
    // Filled after the frame, because it covers the left end of the frame's bottom edge.
    SurfaceFill(s, {x, box.bottom - S(2), x + S(26), box.bottom}, ColorAccent2);
  } else {
    SurfaceFrame(s, box, ColorBorder);
  }
}

}  // namespace

void DrawJoinScreen(Surface& s, int32_t width, int32_t height, int32_t dpi, const PaintState& ws,
                    int32_t focusedControl) {
  auto S = [dpi](int32_t n) { return ScaleForDpi(n, dpi); };
  const int32_t w = width;
  const int32_t h = height;
  // In a window smaller than the card these offsets turn negative, and the card overhangs both
  // sides equally.
  const int32_t top = (h - S(kJoinCardHeight)) / 2;
  const int32_t left = (w - S(kJoinCardWidth)) / 2;
  const Rect card = {left, top, left + S(kJoinCardWidth), top + S(kJoinCardHeight)};
  const int32_t x = left + S(32);

  SurfaceFill(s, {0, 0, w, h}, ColorBackground);
  // Both loops advance by this value, so dpi must be large enough to scale it to at least one
  // pixel. At 144 dpi the dots start at 18 and repeat every 36 pixels.
  const int32_t pitch = S(kDotPitch);
  for (int32_t y = S(kDotOrigin); y < h; y += pitch) {
    for (int32_t dx = S(kDotOrigin); dx < w; dx += pitch) SurfacePixel(s, dx, y, ColorGridDot);
  }

  SurfaceFill(s, card, ColorPanel);
  SurfaceFrame(s, card, ColorBorder);
  DrawCornerBrackets(s, card, kCardBracketArm, dpi);

  const Rect title = {x, top + S(22), x + S(300), top + S(22) + S(51)};
  const int32_t one = S(1);
  const Point shadows[4] = {{-one, -one}, {one, -one}, {-one, one}, {one, one}};
  // Four copies shifted diagonally by one unit form an outline; the accent-coloured title must
  // come last to lie on top of them.
  for (const Point& d : shadows) {
    SurfaceText(s, u"Orvalen", OffsetRect(title, d.x, d.y), FontId::kTitle, ColorTitleShadow,
                TextAlign::kLeft);
  }
  SurfaceText(s, u"Orvalen", title, FontId::kTitle, ColorAccent, TextAlign::kLeft);

  SurfaceText(s, u"//   VIDEO ROOM",
              {x + S(190), top + S(31), x + S(190) + S(220), top + S(31) + S(32)}, FontId::kLabel,
              ColorMutedText, TextAlign::kRight);

  // The rule stays one pixel thick at every dpi, while the two accent bars over it scale and start
  // one unit higher.
  SurfaceFill(s, {x, top + S(81), x + S(410), top + S(81) + 1}, ColorBorder);
  SurfaceFill(s, {x, top + S(80), x + S(71), top + S(80) + S(3)}, ColorAccent);
  SurfaceFill(s, {x + S(75), top + S(80), x + S(75) + S(19), top + S(80) + S(3)}, ColorAccent2);

  DrawFieldGroup(s, dpi, x, top + S(100), u"DISPLAY NAME", focusedControl == kNameEdit);
  DrawFieldGroup(s, dpi, x, top + S(182), u"SESSION KEY", focusedControl == kKeyEdit);

  const Rect line = {x, top + S(348), x + S(410), top + S(348) + S(36)};
  if (ws.statusText != nullptr && ws.statusText[0] != 0) {
    SurfaceText(s, ws.statusText, line, FontId::kLabel, ColorDanger, TextAlign::kCenter);
  } else {
    SurfaceText(s, u"Camera and microphone are off when you join.", line, FontId::kLabel,
                ColorMutedText, TextAlign::kCenter);
  }
}

void PaintWindow(Surface& window, int32_t width, int32_t height, int32_t dpi, PaintState& ws,
                 CallState& call, int32_t focusedControl, bool minimised, uint64_t nowMs) {
  const int32_t w = width;
  const int32_t h = height;
  // Returning before the buffer is touched keeps the existing one through a minimise, ready for
  // reuse on restore.
  if (w <= 0 || h <= 0 || minimised) return;
  if (ws.backBuffer != nullptr) {
    int32_t bw = 0;
    int32_t bh = 0;
    // The buffer is dropped only when its size is known and differs; releasing it sets the pointer
    // to null, which leads into the creation below.
    if (SurfaceSize(*ws.backBuffer, &bw, &bh) && (bw != w || bh != h)) ReleaseBackBuffer(ws);
  }
  if (ws.backBuffer == nullptr) {
    ws.backBuffer = CreateBackBuffer(window, w, h);
    if (ws.backBuffer == nullptr) return;  // nothing to draw into; the next paint retries
  }
  if (ws.inCall) {
    DrawCallScreen(*ws.backBuffer, w, h, dpi, ws, call, nowMs);
  } else {
    DrawJoinScreen(*ws.backBuffer, w, h, dpi, ws, focusedControl);
  }
  SurfaceCopy(window, *ws.backBuffer, w, h);
}

// Clearing the pointer makes a second call harmless and lets the next paint create a fresh buffer.
void ReleaseBackBuffer(PaintState& ws) {
  if (ws.backBuffer == nullptr) return;
  DestroyBackBuffer(ws.backBuffer);
  ws.backBuffer = nullptr;
}

}  // namespace orvalen
