// The picture every part of the video path exchanges: 480 x 360 pixels,
// 3 bytes per pixel in the order blue, green, red, rows top to bottom,
// no header.
#pragma once
#include <cstdint>

#include "protocol/call_protocol.h"  // kMaxJpegBytes: the largest JPEG on the wire

namespace orvalen {

constexpr int kVideoWidth = 480;                               // pixels
constexpr int kVideoHeight = 360;                              // pixels
constexpr int kVideoStride = kVideoWidth * 3;                  // bytes per row
constexpr int kVideoFrameBytes = kVideoStride * kVideoHeight;  // 518400

struct VideoFrame {
  uint8_t pixels[kVideoFrameBytes];
};

// Picture rows [first, end), 0 <= first <= end <= kVideoHeight; first ==
// end: no rows.
struct PictureRows {
  int32_t first;
  int32_t end;
};
constexpr PictureRows kAllPictureRows = {0, kVideoHeight};
constexpr PictureRows kNoPictureRows = {0, 0};

// A picture serial (ParticipantSlot::pictureSerial) that names no picture:
// whoever keeps a copy of the picture must compare its pixels.
constexpr uint32_t kNoPictureSerial = 0;

}  // namespace orvalen
