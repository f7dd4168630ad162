// Procedural test pictures (see test_pictures.h).
#include "tests/render_snapshots/test_pictures.h"

#include <algorithm>
#include <cmath>

namespace orvalen {
namespace {

// Takes red, green, blue but stores blue first. A channel is clamped, so 300 becomes 255 instead
// of wrapping to 44. The position is not checked: x and y must lie inside the picture.
void Put(VideoFrame* f, int32_t x, int32_t y, int32_t r, int32_t g, int32_t b) {
  uint8_t* p = f->pixels + y * kVideoStride + x * 3;
  p[0] = static_cast<uint8_t>(std::clamp(b, 0, 255));
  p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
  p[2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
}

void Bars(VideoFrame* f) {
  constexpr int32_t kBars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                   {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
  for (int32_t y = 0; y < kVideoHeight; ++y) {
    for (int32_t x = 0; x < kVideoWidth; ++x) {
      if (y < kVideoHeight * 2 / 3) {
        // Multiplying before dividing spreads the seven bars over the width: x 68 gives 476 / 480
        // = 0, x 69 gives 1, and the last column, 479, gives 6, so the index stays inside kBars.
        const int32_t* c = kBars[x * 7 / kVideoWidth];
        Put(f, x, y, c[0], c[1], c[2]);
      } else {
        // Dividing by the width less one lets the last column reach full white: 479 * 255 / 479 =
        // 255, where dividing by 480 would end at 254.
        const int32_t v = x * 255 / (kVideoWidth - 1);
        Put(f, x, y, v, v, v);
      }
    }
  }
}

void Landscape(VideoFrame* f) {
  for (int32_t y = 0; y < kVideoHeight; ++y) {
    for (int32_t x = 0; x < kVideoWidth; ++x) {
      const double fy = y / double(kVideoHeight);
      int32_t r = int32_t(90 + 120 * fy), g = int32_t(150 + 70 * fy), b = int32_t(235 - 20 * fy);
      const double dx = x - 360.0, dy = y - 90.0;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d < 34) {
        r = 255, g = 230, b = 140;
      } else if (d < 60) {
        // The glow's weight falls from 0.5 at the disc's edge (d = 34) through 0.25 at d = 47 to 0
        // at d = 60, so it fades into the sky without a ring.
        const double k = (60 - d) / 26.0 * 0.5;
        r += int32_t((255 - r) * k), g += int32_t((230 - g) * k), b += int32_t((140 - b) * k);
      }
      const double hill1 = 230 + 28 * std::sin(x / 70.0) + 12 * std::sin(x / 23.0 + 1.0);
      const double hill2 = 275 + 20 * std::sin(x / 55.0 + 2.0);
      // y grows downwards, so y > hill2 is ground below the ridge. This hill is tested first
      // because it covers the other where both apply.
      if (y > hill2) {
        r = 40 + (y - int32_t(hill2)) / 3, g = 120 - (y - int32_t(hill2)) / 4, b = 50;
      } else if (y > hill1) {
        r = 70, g = 150 - int32_t(y - hill1) / 3, b = 80;
      }
      Put(f, x, y, r, g, b);
    }
  }
}

void Portrait(VideoFrame* f) {
  for (int32_t y = 0; y < kVideoHeight; ++y) {
    for (int32_t x = 0; x < kVideoWidth; ++x) {
      int32_t r = 70 + x / 12, g = 78 + x / 14, b = 96 + y / 10;              // wall
      if (x > 330 && x < 420 && y > 60 && y < 250) r = 150, g = 110, b = 70;  // shelf
      const double hx = (x - 240) / 62.0, hy = (y - 150) / 78.0;
      // The shirt's ellipse is centred on row 370, below the last row, so only its upper part
      // shows, from row 251 down.
      const double sx = (x - 240) / 150.0, sy = (y - 370) / 120.0;
      if (hx * hx + hy * hy < 1.0) {
        // Light falls from 1.0 at the head's left edge to 0.5 at its right; in the middle it is
        // 0.75, which gives (168, 135, 112).
        const double light = 1.0 - 0.25 * (hx + 1.0);
        r = int32_t(225 * light), g = int32_t(180 * light), b = int32_t(150 * light);
        if (hy < -0.55 || (hy < -0.2 && std::fabs(hx) > 0.8)) r = 60, g = 40, b = 30;  // hair
      } else if (sx * sx + sy * sy < 1.0) {
        r = 40, g = 70, b = 130;  // shirt
      }
      Put(f, x, y, r, g, b);
    }
  }
}

void Coordinates(VideoFrame* f) {
  for (int32_t y = 0; y < kVideoHeight; ++y) {
    for (int32_t x = 0; x < kVideoWidth; ++x) {
      const Bgr c = PictureCoordinates(x, y);
      uint8_t* p = f->pixels + y * kVideoStride + x * 3;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  }
}

}  // namespace

void MakeTestPicture(TestPicture kind, VideoFrame* frame) {
  switch (kind) {
    case TestPicture::kBars:
      Bars(frame);
      break;
    case TestPicture::kLandscape:
      Landscape(frame);
      break;
    case TestPicture::kPortrait:
      Portrait(frame);
      break;
    case TestPicture::kCoordinates:
      Coordinates(frame);
      break;
  }
}

PicturePtr NewTestPicture(TestPicture kind) {
  PicturePtr picture(TakePicture());
  if (picture != nullptr) MakeTestPicture(kind, picture.get());
  return picture;
}

// The reference from TakePicture passes to the slot, and the picture that StoreSlotPicture hands
// back is released. The new picture is painted before it is stored; if none can be had, the slot
// keeps its old one.
void SetTestPicture(ParticipantSlot& slot, TestPicture kind) {
  SharedPicture* picture = TakePicture();
  if (picture == nullptr) return;
  MakeTestPicture(kind, picture);
  ReleasePicture(StoreSlotPicture(slot, picture));
}

void ShareTestPicture(ParticipantSlot& slot, const ParticipantSlot& from) {
  if (from.frame == nullptr) return;
  // The second slot needs a reference of its own, or releasing both slots would give one reference
  // back twice. Taking it before the store also keeps the count right when both arguments are the
  // same slot.
  HoldPicture(from.frame);
  ReleasePicture(StoreSlotPicture(slot, from.frame));
}

void ReleaseTestPictures(CallState& call) {
  for (ParticipantSlot& slot : call.slots) {
    ReleasePicture(slot.frame);
    // Clearing the pointer keeps a later store or release from giving the same reference back
    // again.
    slot.frame = nullptr;
    slot.hasVideo = 0;
  }
}

}  // namespace orvalen
