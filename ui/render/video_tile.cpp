// Video tile painter: picture or placeholder, caption, name tag.
#include "ui/render/video_tile.h"

#include <algorithm>

#include "call/status_texts.h"
#include "video/shown_rows.h"

#include "ui/render/layout.h"
#include "ui/render/palette.h"
#include "ui/render/picture_scale.h"
#include "ui/render/primitives.h"

namespace orvalen {
namespace {

constexpr int32_t kCaptionMinHeight = 210;  // units; shorter tiles get no caption
constexpr int32_t kPipBracketArm = 10;      // units

// The picture rows a tile reads where `dest` shows the picture: those its
// visible part samples, bilinear neighbours included; none when no part of
// it shows.
PictureRows RowsShownIn(const Rect& tile, const Rect& dest) {
  // The overlap of tile and picture, moved so that the picture's top left is 0,0, since the scale
  // below is made from the size of `dest` alone. For a cropped picture with tile rows 0 to 100 and
  // dest rows -20 to 120, the part is rows 20 to 120 of 140.
  const Rect part = {
      std::max(tile.left, dest.left) - dest.left, std::max(tile.top, dest.top) - dest.top,
      std::min(tile.right, dest.right) - dest.left, std::min(tile.bottom, dest.bottom) - dest.top};
  // Right and bottom are exclusive, so rectangles that merely touch count as no overlap.
  if (part.left >= part.right || part.top >= part.bottom) return kNoPictureRows;
  const Rect source =
      PictureSourceOf(MakePictureScale(dest.right - dest.left, dest.bottom - dest.top), part);
  return {source.top, source.bottom};
}

// Needs a non-null slot.frame, which DrawVideoTile checks before it calls this.
void DrawPicture(Surface& s, const PaintState& ws, const ParticipantSlot& slot, const Rect& tile,
                 const Rect& dest) {
  // A fitted picture can leave bars beside it, so the whole tile is painted first; otherwise they
  // would keep old pixels.
  if (ws.fitVideo) SurfaceFill(s, tile, ColorBackground);
  SurfacePicture(s, tile, dest, *slot.frame, slot.pictureSerial);
}

void DrawPlaceholder(Surface& s, int32_t dpi, const PaintState& ws, const CallState& call,
                     int32_t slotIndex, const Rect& tile, bool pictureInPicture) {
  const bool local = slotIndex == kPreviewSlot;
  SurfaceFill(s, tile, ColorField);
  const int32_t cx = (tile.left + tile.right) / 2;
  const int32_t cy = (tile.top + tile.bottom) / 2;
  const int32_t r = PlaceholderRadius(tile, dpi);
  // The larger disk goes first; the panel disk over it leaves a ring one scaled unit wide as the
  // border.
  SurfaceDisk(s, cx, cy, r + ScaleForDpi(1, dpi), ColorBorder);
  SurfaceDisk(s, cx, cy, r, ColorPanel);
  const char16_t* name = call.slots[slotIndex].name;
  if (local) {
    DrawIcon(s, kCameraButton, cx, cy, ColorAccent, dpi, ws.fullScreen != 0);
  } else {
    char16_t initial[3];
    NameInitial(name, initial);
    SurfaceText(s, initial, tile, FontId::kTitle, ColorAccent, TextAlign::kCenter);
  }
  if (pictureInPicture) return;
  // A tile exactly at the scaled limit gets no caption either.
  if (tile.bottom - tile.top <= ScaleForDpi(kCaptionMinHeight, dpi)) return;
  const char16_t* caption = name;
  // The connection is tested before the camera, so "Camera off" appears only once connected. The
  // last case is a camera that is on but has no picture to draw yet.
  if (local) {
    if (!call.connected.load()) {
      caption = kTextConnecting;
    } else if (!call.cameraOn.load()) {
      caption = u"Camera off";
    } else {
      caption = u"Starting camera...";
    }
  }
  const int32_t top = cy + r + ScaleForDpi(11, dpi);
  const Rect captionRect = {tile.left, top, tile.right, top + ScaleForDpi(26, dpi)};
  SurfaceText(s, caption, captionRect, FontId::kBody, ColorText, TextAlign::kCenter);
}

void DrawNameTag(Surface& s, int32_t dpi, const CallState& call, int32_t slotIndex,
                 const Rect& tile) {
  const bool local = slotIndex == kPreviewSlot;
  const char16_t* text = call.slots[slotIndex].name;
  if (local) text = call.microphoneOn.load() ? u"You" : u"You  /  muted";
  // Measured in the font it is drawn with below; the tag's width comes from this, so both calls
  // must name the same one.
  const int32_t tw = SurfaceMeasureText(s, text, FontId::kLabel);
  const Rect tag = NameTagRect(tile, tw, dpi);
  SurfaceFill(s, tag, ColorBackground);
  // The coloured strip covers the tag's left 2 units; the text starts at 8 and stays clear of it.
  SurfaceFill(s, {tag.left, tag.top, tag.left + ScaleForDpi(2, dpi), tag.bottom},
              local ? ColorAccent2 : ColorAccent);
  const Rect textRect = {tag.left + ScaleForDpi(8, dpi), tag.top, tag.right - ScaleForDpi(8, dpi),
                         tag.bottom};
  SurfaceText(s, text, textRect, FontId::kLabel, ColorText, TextAlign::kLeft);
}

}  // namespace

void DrawVideoTile(Surface& s, int32_t dpi, const PaintState& ws, CallState& call, int32_t slot,
                   const Rect& tile, bool pictureInPicture) {
  // Tested before the slot indexes any array; a slot out of range draws nothing.
  if (slot < 0 || slot >= kSlotCount) return;
  ParticipantSlot& p = call.slots[slot];
  const bool local = slot == kPreviewSlot;
  // The preview also needs the camera on, so a frame left in its slot after switching off is not
  // shown.
  bool picture = p.hasVideo != 0 && p.frame != nullptr && (!local || call.cameraOn.load() != 0);
  const Rect dest = TilePictureDest(tile, ws.fitVideo);
  if (picture) {
    // The rows this tile reads are the ones the network thread decodes
    // next; the current picture is decoded whole first if it lacks some.
    const PictureRows shown = RowsShownIn(tile, dest);
    if (!local) call.shownRows[slot].store(PackPictureRows(shown));
    // Any result but 1 turns the tile into a placeholder, even though a frame exists.
    picture = HoldPictureRows(p, shown) == 1;
  }
  if (picture) {
    DrawPicture(s, ws, p, tile, dest);
  } else {
    DrawPlaceholder(s, dpi, ws, call, slot, tile, pictureInPicture);
  }
  if (pictureInPicture) {
    SurfaceFrame(s, tile, ColorBorder);
    DrawCornerBrackets(s, tile, kPipBracketArm, dpi);
  }
  // Drawn last, so that neither picture, placeholder nor brackets cover the name.
  DrawNameTag(s, dpi, call, slot, tile);
}

}  // namespace orvalen
