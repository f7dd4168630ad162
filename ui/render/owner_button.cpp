// Owner-drawn button painter; window thread only.
#include "ui/render/owner_button.h"

#include "ui/render/layout.h"
#include "ui/render/palette.h"
#include "ui/render/primitives.h"

namespace orvalen {
namespace {

// Paints one button back to front: surround, chamfered plate, icon and caption, then the focus
// underline. ChooseButtonLook runs first, and plate, icon and caption all take their colours from
// its one result.
constexpr int32_t kChamfer = 7;      // units
constexpr int32_t kIconGroup = 29;   // units: icon box before the caption
constexpr int32_t kIconCentre = 10;  // units from the group's left edge

}  // namespace

void DrawOwnerButton(Surface& s, int32_t dpi, const OwnerButtonItem& item, const PaintState& ws,
                     const CallState& call) {
  auto S = [dpi](int32_t n) { return ScaleForDpi(n, dpi); };
  const ButtonLook look =
      ChooseButtonLook(item.id, item.itemState, item.hover, call.cameraOn.load() != 0,
                       call.microphoneOn.load() != 0);
  const Rect& rc = item.rcItem;
  const int32_t l = rc.left;
  const int32_t t = rc.top;
  // Right and bottom are exclusive in a Rect, so the plate's corners sit on the last pixel inside.
  const int32_t r = rc.right - 1;
  const int32_t b = rc.bottom - 1;
  const int32_t c = S(kChamfer);

  // The plate leaves its top-left and bottom-right corners uncovered, so the surround goes down
  // first.
  SurfaceFill(s, rc, ColorPanel);
  const Point plate[6] = {{l, t + c}, {l + c, t}, {r, t}, {r, b - c}, {r - c, b}, {l, b}};
  SurfacePolygon(s, plate, 6, look.fill, look.outline);

  // The control's caption is read into 47 units and a terminator.
  char16_t caption[kButtonCaptionUnits];
  int32_t n = 0;
  for (; item.caption != nullptr && n < kButtonCaptionUnits - 1 && item.caption[n] != 0; ++n) {
    caption[n] = item.caption[n];
  }
  caption[n] = 0;
  if (ButtonIsCompact(item.id, ws.clientWidth, ws.dpi)) {
    SurfaceText(s, caption, rc, FontId::kButton, look.text, TextAlign::kCenter);
  } else {
    const int32_t tw = SurfaceMeasureText(s, caption, FontId::kButton);
    // Centres icon and caption as one group: at 96 dpi with l = 0, r = 149 and a 60-pixel caption,
    // x0 is 30 and the text starts at 59.
    const int32_t x0 = l + (r - l - tw - S(kIconGroup)) / 2;
    DrawIcon(s, item.id, x0 + S(kIconCentre), t + (b - t) / 2, look.text, dpi, ws.fullScreen != 0);
    SurfaceText(s, caption, {x0 + S(kIconGroup), rc.top, rc.right, rc.bottom}, FontId::kButton,
                look.text, TextAlign::kLeft);
  }

  if (look.showFocus) {
    // At 96 dpi this fills rows b - 3 and b - 2, keeping one row clear above the outline.
    SurfaceFill(s, {l + S(8), b - S(3), l + S(8) + S(26), b - S(3) + S(2)}, ColorAccent2);
  }
}

}  // namespace orvalen
