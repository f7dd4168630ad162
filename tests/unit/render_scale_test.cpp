// The picture scaler: every code this machine has against a plain per-pixel
// reference written from the sampling rule, over a table of tile sizes (up
// and down, odd, extreme shapes) and parts (whole, offsets, single rows and
// columns, the padded borders); and where a tile samples the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "call/video_frame.h"
#include "ui/render/picture_scale.h"

namespace orvalen {
namespace {

// The rule, one pixel at a time: the sample position of the tile pixel,
// the two picture pixels either side on each axis (the border pixel for
// both past a border), weights of the top seven bits of the fraction, the
// sum of the four products truncated once.
uint32_t ReferencePixel(const uint8_t* frame, const PictureScale& s, int32_t x, int32_t y) {
  const int64_t vx = s.startX + int64_t{x} * s.stepX;
  const int64_t vy = s.startY + int64_t{y} * s.stepY;
  const auto clampX = [](int64_t v) { return std::clamp<int64_t>(v, 0, kVideoWidth - 1); };
  const auto clampY = [](int64_t v) { return std::clamp<int64_t>(v, 0, kVideoHeight - 1); };
  const int64_t x1 = clampX(vx >> 16), x2 = clampX((vx >> 16) + 1);
  const int64_t y1 = clampY(vy >> 16), y2 = clampY((vy >> 16) + 1);
  const int64_t wx = (vx >> 9) & 127;
  const int64_t wy = (vy >> 9) & 127;
  uint32_t v = 0xFF000000u;
  for (int ch = 0; ch < 3; ++ch) {
    const auto at = [&](int64_t px, int64_t py) {
      return int64_t{frame[py * kVideoStride + px * 3 + ch]};
    };
    const int64_t sum = at(x1, y1) * (128 - wx) * (128 - wy) + at(x2, y1) * wx * (128 - wy) +
                        at(x1, y2) * (128 - wx) * wy + at(x2, y2) * wx * wy;
    v |= static_cast<uint32_t>(sum >> 14) << (8 * ch);
  }
  return v;
}

std::vector<uint8_t> NoiseFrame(uint32_t seed) {
  std::vector<uint8_t> frame(kVideoFrameBytes);
  std::mt19937 random(seed);
  for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
  return frame;
}

TEST(PictureScale, EveryCodeGivesTheReferencePixels) {
  struct Size {
    int32_t w, h;
  } sizes[] = {
      {480, 360}, {634, 475},  {640, 480},  {1440, 1080}, {481, 361}, {479, 359},
      {320, 240}, {239, 179},  {96, 72},    {7, 5},       {1, 1},     {2000, 50},
      {17, 700},  {1279, 959}, {2100, 100},  // wider than one pass of columns
  };
  const std::vector<uint8_t> frame = NoiseFrame(7);
  for (const Size& size : sizes) {
    const PictureScale scale = MakePictureScale(size.w, size.h);
    const int32_t w = size.w, h = size.h;
    const Rect parts[] = {
        {0, 0, w, h},                                     // the whole tile
        {w / 5, h / 4, w - w / 7, h - h / 3},             // inside, odd offsets
        {0, h / 2, w, h / 2 + 1},                         // one row
        {w - 1, 0, w, h},                                 // the last column
        {std::max(0, w - 13), std::max(0, h - 3), w, h},  // bottom-right corner
        {0, 0, std::min(w, 3), std::min(h, 2)},           // top-left corner
    };
    for (int32_t code = 0; code < kScaleCodes; ++code) {
      if (!HasScaleCode(static_cast<ScaleCode>(code))) continue;
      for (const Rect& part : parts) {
        if (part.right <= part.left || part.bottom <= part.top) continue;
        const int32_t pw = part.right - part.left;
        const int32_t ph = part.bottom - part.top;
        const int32_t stride =
            (pw + 3) * 4;  // rows wider than the part: nothing past it is written
        std::vector<uint32_t> out(static_cast<size_t>(stride / 4) * ph, 0x5A5A5A5Au);
        ScalePictureWith(static_cast<ScaleCode>(code), frame.data(), scale, part,
                         reinterpret_cast<uint8_t*>(out.data()), stride);
        int32_t wrong = 0;
        std::string first;
        for (int32_t y = 0; y < ph; ++y) {
          for (int32_t x = 0; x < stride / 4; ++x) {
            const uint32_t got = out[static_cast<size_t>(y) * (stride / 4) + x];
            const uint32_t want =
                x < pw ? ReferencePixel(frame.data(), scale, part.left + x, part.top + y)
                       : 0x5A5A5A5Au;
            if (got == want) continue;
            if (wrong++ == 0) {
              first =
                  "(" + std::to_string(part.left + x) + ", " + std::to_string(part.top + y) + ")";
            }
          }
        }
        EXPECT_EQ(wrong, 0) << "code " << code << ", tile " << w << " x " << h << ", part "
                            << part.left << "," << part.top << "," << part.right << ","
                            << part.bottom << ": first at " << first;
      }
    }
  }
}

// A part reads only the picture pixels PictureSourceOf names: with every
// other byte of the picture changed, it scales the same.
TEST(PictureScale, APartReadsOnlyItsSource) {
  const std::vector<uint8_t> frame = NoiseFrame(11);
  struct Case {
    int32_t w, h;
    Rect part;
  } cases[] = {
      {634, 475, {0, 60, 634, 415}},       // a crop tile's rows that show
      {634, 475, {0, 0, 1, 1}},            // the top-left pixel
      {1000, 300, {980, 290, 1000, 300}},  // the bottom-right corner
      {200, 700, {30, 300, 31, 700}},      // one column, down to the border
      {480, 360, {17, 33, 300, 34}},       // the picture's own size
      {239, 179, {0, 0, 239, 179}},        // smaller: all of it
  };
  for (const Case& c : cases) {
    const PictureScale scale = MakePictureScale(c.w, c.h);
    const Rect source = PictureSourceOf(scale, c.part);
    std::vector<uint8_t> only(kVideoFrameBytes, 0xA5);
    for (int32_t y = source.top; y < source.bottom; ++y) {
      std::memcpy(&only[static_cast<size_t>(y) * kVideoStride + source.left * 3],
                  &frame[static_cast<size_t>(y) * kVideoStride + source.left * 3],
                  static_cast<size_t>(source.right - source.left) * 3);
    }
    const int32_t pw = c.part.right - c.part.left, ph = c.part.bottom - c.part.top;
    for (int32_t code = 0; code < kScaleCodes; ++code) {
      if (!HasScaleCode(static_cast<ScaleCode>(code))) continue;
      std::vector<uint32_t> want(static_cast<size_t>(pw) * ph), got(want.size());
      ScalePictureWith(static_cast<ScaleCode>(code), frame.data(), scale, c.part,
                       reinterpret_cast<uint8_t*>(want.data()), pw * 4);
      ScalePictureWith(static_cast<ScaleCode>(code), only.data(), scale, c.part,
                       reinterpret_cast<uint8_t*>(got.data()), pw * 4);
      EXPECT_EQ(got, want) << "code " << code << ", tile " << c.w << " x " << c.h;
    }
  }
}

// Flat colour stays flat to the last pixel of every border (no blending
// with anything outside the picture), and a tile samples the picture
// symmetrically: its centre pixel's sample lies where exact arithmetic puts
// it, within the rounding of 16.16.
TEST(PictureScale, BordersRepeatAndTheCentreSamplesExactly) {
  std::vector<uint8_t> frame(kVideoFrameBytes);
  for (size_t i = 0; i < frame.size(); i += 3) {
    frame[i] = 10;
    frame[i + 1] = 200;
    frame[i + 2] = 99;
  }
  for (const int32_t w : {1, 5, 240, 480, 700, 1921}) {
    const int32_t h = w * 3 / 4 + 1;
    const PictureScale scale = MakePictureScale(w, h);
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    ScalePicture(frame.data(), scale, {0, 0, w, h}, reinterpret_cast<uint8_t*>(out.data()), w * 4);
    int32_t off = 0;
    for (const uint32_t v : out) off += v != 0xFF63C80Au;
    EXPECT_EQ(off, 0) << w << " x " << h;
    const double exactX = (w / 2 + 0.5) * kVideoWidth / w - 0.5;
    const double exactY = (h / 2 + 0.5) * kVideoHeight / h - 0.5;
    EXPECT_NEAR((scale.startX + int64_t{w / 2} * scale.stepX) / 65536.0, exactX, 0.001) << w;
    EXPECT_NEAR((scale.startY + int64_t{h / 2} * scale.stepY) / 65536.0, exactY, 0.001) << h;
  }
}

}  // namespace
}  // namespace orvalen
