// Test pictures of 480 x 360 BGR for the painters' tests, snapshots and
// benchmarks: made in code, so every run sees the same pixels.
#pragma once
#include <cstdint>
#include <memory>

#include "call/call_state.h"
#include "call/shared_picture.h"
#include "call/video_frame.h"

namespace orvalen {

enum class TestPicture : int32_t {
  kBars,         // seven colour bars over a grey ramp
  kLandscape,    // sky, sun and hills
  kPortrait,     // a head and shoulders before a wall
  kCoordinates,  // each pixel encodes its own position (see PictureCoordinates)
};

void MakeTestPicture(TestPicture kind, VideoFrame* frame);
// A picture from the pool the test holds, let go when the pointer goes.
struct PictureRelease {
  void operator()(const SharedPicture* p) const { ReleasePicture(p); }
};
using PicturePtr = std::unique_ptr<SharedPicture, PictureRelease>;
// A picture from the pool holding `kind`; null only when memory is out.
[[nodiscard]] PicturePtr NewTestPicture(TestPicture kind);
// `kind` in a picture from the pool, stored in `slot` as the call threads
// store one (hasVideo 1, a new serial); the slot's old picture released.
void SetTestPicture(ParticipantSlot& slot, TestPicture kind);
// `slot` shows `from`'s picture too (one more reference, a new serial).
void ShareTestPicture(ParticipantSlot& slot, const ParticipantSlot& from);
// A test's call record done with: every slot's picture released, none left.
void ReleaseTestPictures(CallState& call);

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
