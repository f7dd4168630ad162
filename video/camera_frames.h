// The camera rules that hold whatever capture facility delivers the
// pictures: which native size is asked for, which row strides are
// accepted, how often a picture is converted, and the crop-and-scale of a
// 32-bit BGRX picture into a VideoFrame. Used by camera_gst.cpp and
// camera_mf.cpp; pure functions, no platform headers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "call/video_frame.h"

namespace orvalen {

constexpr int32_t kCameraWantedWidth = 640;      // pixels; the size asked for
constexpr int32_t kCameraWantedHeight = 480;     // pixels
constexpr int32_t kCameraMaxSide = 4096;         // pixels; larger sizes are never used
constexpr int32_t kCameraMaxNativeTypes = 256;   // native types looked at, at most
constexpr int32_t kCameraMaxStride = 32768;      // bytes, either sign
constexpr int32_t kCameraPixelBytes = 4;         // blue, green, red, ignored
constexpr uint64_t kCameraFrameIntervalMs = 80;  // at most one conversion per 80 ms

// One native type offered by the camera. hasFrameSize 0: the type names no
// size and is never chosen.
struct CameraNativeType {
  int32_t hasFrameSize;
  int32_t width;   // pixels
  int32_t height;  // pixels
};

// 1 when both sides lie in 1..4096, else 0.
[[nodiscard]] int32_t CameraSizeValid(int32_t width, int32_t height);

// Index of the type to use among the first 256 of `types`, or -1 when none
// qualifies: the lowest |width - 640| + |height - 480| among those with a
// valid size, the first met on equal scores.
[[nodiscard]] int32_t ChooseCameraNativeType(const CameraNativeType* types, int32_t count);

// The row stride of delivered pictures: `reported` when hasStride, else
// bottom-up rows of -4 x width. Returns 1 with *stride set when it lies in
// -32768..32768 and is at least 4 x width in magnitude, else 0.
[[nodiscard]] int32_t ResolveCameraStride(int32_t width, int32_t hasStride, int32_t reported,
                                          int32_t* stride);

// The 80 ms throttle on the 64-bit millisecond tick. Returns 1 when the
// picture at `now` is to be converted (and moves *nextFrameDue to now + 80),
// 0 when it is to be dropped unread. *nextFrameDue is 0 after open, so the
// first picture always converts.
[[nodiscard]] int32_t CameraThrottleAdmits(uint64_t* nextFrameDue, uint64_t now);

// Stream flags of one read, as the capture reader reports them.
constexpr uint32_t kCameraFlagError = 0x1;
constexpr uint32_t kCameraFlagEndOfStream = 0x2;
constexpr uint32_t kCameraFlagFormatChanged = 0x20;
constexpr uint32_t kCameraFailFlags = 0x23;

// The verdict on one read before any pixel is touched: -1 when the read
// failed or a fail flag is set (a format change fails the camera even with
// a picture), 0 when no picture came (a gap), 1 when there is a picture.
[[nodiscard]] int32_t CameraReadVerdict(int32_t readFailed, uint32_t flags, int32_t hasPicture);

// Crops the largest centred 4:3 area of a width x height BGRX picture and
// scales it to 480 x 360 by nearest-neighbour sampling into `destination`,
// top row first whatever the stride's sign. `data` holds `length` bytes,
// rows `stride` apart (negative: stored bottom-up). Returns 1 when written,
// -1 when the size or stride is invalid or `length` < height x |stride|
// (nothing is read past the buffer and nothing written).
[[nodiscard]] int32_t CropAndScaleCameraPicture(const uint8_t* data, size_t length, int32_t width,
                                                int32_t height, int32_t stride,
                                                VideoFrame* destination);

}  // namespace orvalen
