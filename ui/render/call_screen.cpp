// Call screen painter. Window thread only; holds call.lock while it draws
// the tiles so no tile shows a half-written picture.
#include "ui/render/call_screen.h"

#include <mutex>

#include "call/status_texts.h"

#include "ui/render/layout.h"
#include "ui/render/palette.h"
#include "ui/render/primitives.h"
#include "ui/render/video_tile.h"

namespace orvalen {
namespace {

// Paints one frame of the call screen from back to front: background, tiles, bar panel, status
// pill, notice. Everything read from the shared slots and room title is read under call.lock, and
// the title and remote count are copied out so that the status line can be built after the lock is
// released.
constexpr int32_t kBarBracketArm = 8;  // units
constexpr uint64_t kMsPerSecond = 1000;

}  // namespace

void DrawCallScreen(Surface& s, int32_t width, int32_t height, int32_t dpi, PaintState& ws,
                    CallState& call, uint64_t nowMs) {
  const int32_t w = width;
  const int32_t h = height;
  SurfaceFill(s, {0, 0, w, h}, ColorBackground);

  char16_t title[kRoomTitleUnits + 1];
  int32_t remote = 0;
  {
    std::lock_guard<std::mutex> hold(call.lock);
    const TileList list = MakeTileList(call);
    remote = list.remote;
    const TileGrid grid = ChooseTileGrid(list.count, w, h);
    for (int32_t k = 0; k < list.count; ++k) {
      DrawVideoTile(s, dpi, ws, call, list.slots[k], TileRect(k, grid, w, h, dpi), false);
    }
    // The preview goes on after the grid because its rectangle overlaps the tiles.
    if (list.pictureInPicture) {
      DrawVideoTile(s, dpi, ws, call, kPreviewSlot, PictureInPictureRect(w, h, dpi), true);
    }
    int32_t i = 0;
    // The length bound comes first, so a title that fills its whole array without a terminator is
    // still copied within bounds and ended.
    for (; i < kRoomTitleUnits && call.roomTitle[i] != 0; ++i) title[i] = call.roomTitle[i];
    title[i] = 0;
  }

  const Rect bar = ControlBarRect(w, dpi);
  SurfaceFill(s, bar, ColorPanel);
  SurfaceFrame(s, bar, ColorBorder);
  DrawCornerBrackets(s, bar, kBarBracketArm, dpi);

  char16_t status[kStatusTextUnits];
  const char16_t* statusLine = kTextConnecting;
  if (call.connected.load()) {
    // Zero means the clock has not started; later paints keep the first value, so 65,400 ms
    // afterwards the pill reads 1:05.
    if (ws.callClockStart == 0) ws.callClockStart = nowMs;
    const uint32_t secs = static_cast<uint32_t>((nowMs - ws.callClockStart) / kMsPerSecond);
    // The local participant is not in the remote count, hence the added one.
    FormatCallStatus(status, kStatusTextUnits, secs, remote + 1, title);
    statusLine = status;
  }

  const int32_t tw = SurfaceMeasureText(s, statusLine, FontId::kLabel);
  const Rect pill = StatusPillRect(tw, w, bar, dpi);
  SurfaceFill(s, pill, ColorBackground);
  const int32_t s13 = ScaleForDpi(13, dpi);
  SurfaceDisk(s, s13 + ScaleForDpi(14, dpi), pill.top + s13, ScaleForDpi(4, dpi),
              call.connected.load() ? ColorOnline : ColorAccent2);
  // At 96 dpi the text starts at 40 and the pill ends at 13 + tw + 39, so an uncapped pill leaves
  // the text tw + 5 pixels.
  const Rect pillText = {s13 + ScaleForDpi(27, dpi), pill.top, pill.right - ScaleForDpi(7, dpi),
                         pill.bottom};
  SurfaceText(s, statusLine, pillText, FontId::kLabel, ColorText, TextAlign::kLeft);

  if (IsCallNotice(ws.statusText)) {
    const Rect notice = NoticeRect(w, pill, bar, dpi);
    SurfaceFill(s, notice, ColorBackground);
    SurfaceText(s, ws.statusText, notice, FontId::kLabel, ColorAccent, TextAlign::kCenter);
  }
}

}  // namespace orvalen
