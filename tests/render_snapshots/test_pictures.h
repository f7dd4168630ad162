// Test pictures of 480 x 360 BGR for the painters' tests, snapshots and
// benchmarks: made in code, so every run sees the same pixels.
#pragma once
#include <cstdint>

#include "call/video_frame.h"

namespace orvalen {

enum class TestPicture : int32_t {
  kBars,         // seven colour bars over a grey ramp
  kLandscape,    // sky, sun and hills
  kPortrait,     // a head and shoulders before a wall
  kCoordinates,  // each pixel encodes its own position (see PictureCoordinates)
};

void MakeTestPicture(TestPicture kind, VideoFrame* frame);

// Pixel of kCoordinates at (x, y), as blue, green, red.
struct Bgr {
  uint8_t b, g, r;
  friend constexpr bool operator==(Bgr, Bgr) = default;
};
[[nodiscard]] constexpr Bgr PictureCoordinates(int32_t x, int32_t y) {
  return {static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y & 0xFF),
          static_cast<uint8_t>((x >> 8) | ((y >> 8) << 4))};
}

}  // namespace orvalen
