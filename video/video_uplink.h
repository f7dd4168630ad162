// The video thread: for the whole process, while connected with the camera
// on, it produces the client's own pictures (camera, or the probe's moving
// test pattern), encodes them and publishes each as the local preview
// (slot 4) and as the picture waiting to be sent (pendingJpeg).
#pragma once
#include <cstdint>

#include "call/shared_picture.h"
#include "call/video_frame.h"

namespace orvalen {

constexpr uint32_t kVideoIdlePollMs = 80;  // not connected or camera off
constexpr uint32_t kCameraPollMs = 5;      // camera had no new picture
constexpr uint32_t kPatternPeriodMs = 85;  // probe: one pattern per pass
constexpr uint32_t kPatternStepMs = 20;    // pattern bands move one step
constexpr uint8_t kPatternRed = 180;       // every pattern pixel's red

// Thread body; returns only when its start-up fails (0).
int RunVideoUplink();

// --- Parts exposed for tests ---------------------------------------------

// The probe's picture at 32-bit tick `tick`: pixel (x, y) has blue
// (x + tick / 20) mod 256, green y mod 256, red 180.
void FillTestPattern(VideoFrame* frame, uint32_t tick);

// Publishes `jpeg` (length bytes) and its picture under the lock, but only
// while connected with the camera on and changeCounter still equal to
// `stamp`, the value read before the picture was captured. Returns 1 when
// kept: the preview slot took the caller's reference to `picture`, and the
// sender is woken to send the JPEG; 0 when dropped as stale: the caller
// still holds `picture`.
[[nodiscard]] int PublishLocalPicture(SharedPicture* picture, const uint8_t* jpeg, int32_t length,
                                      int32_t stamp);

}  // namespace orvalen
