// JPEG coding of VideoFrames for the wire: 480 x 360 BGR, at most 65536
// bytes, no scaling ever. Defined once per platform: frame_codec_turbojpeg.cpp
// (libjpeg-turbo) and frame_codec_wic.cpp (Windows Imaging Component).
// A FrameCodec belongs to the thread that created it.
#pragma once
#include <cstdint>

#include "call/video_frame.h"

namespace orvalen {

struct FrameCodec;  // opaque

// Encoder quality on the library's 1..100 scale; "ImageQuality" 0.61 on
// the imaging component's 0.0..1.0 scale.
constexpr int kJpegQuality = 61;

// Prepare and release the calling thread for the platform coder (the
// multithreaded COM apartment on Windows; nothing elsewhere). Every thread
// that owns a FrameCodec calls BeginCodecThread before CreateFrameCodec and
// EndCodecThread after DestroyFrameCodec, on every path.
void BeginCodecThread();
void EndCodecThread();

// A new codec, or null when memory or the platform's coder cannot be had.
[[nodiscard]] FrameCodec* CreateFrameCodec();

// Null is ignored.
void DestroyFrameCodec(FrameCodec* codec);

// Encodes `source` into `out` (kMaxJpegBytes bytes). Returns the number of
// JPEG bytes written, 1..kMaxJpegBytes, or 0 on any failure, including an
// encoding larger than kMaxJpegBytes (never a truncated JPEG).
[[nodiscard]] int32_t EncodeJpeg(FrameCodec* codec, const VideoFrame* source,
                                 uint8_t out[kMaxJpegBytes]);

// Decodes `length` bytes of JPEG into `out`. Returns 1 when `out` holds the
// picture, 0 on any failure: no codec, 3 bytes or fewer, no 0xFF 0xD8 start
// (checked before the platform coder is called), a picture not exactly
// 480 x 360, a corrupt file. After a failure `out` may hold anything.
[[nodiscard]] int DecodeJpeg(FrameCodec* codec, const uint8_t* data, int32_t length,
                             VideoFrame* out);

// Decodes at least rows `wanted` of the picture into the same rows of `out`,
// for a reader that shows only part of it. Returns the rows `out` now holds
// exactly as DecodeJpeg would write them: a range that contains `wanted`
// (the whole picture where the platform coder decodes only whole pictures;
// `wanted` itself with libjpeg-turbo), or kNoPictureRows on a failure of
// DecodeJpeg's kinds. `wanted` is cut to the picture; a range that is then
// empty asks for the whole picture. The file is read only as far as the last
// wanted row: damage after it is not noticed. Rows outside the result may
// hold anything.
[[nodiscard]] PictureRows DecodeJpegRows(FrameCodec* codec, const uint8_t* data, int32_t length,
                                         PictureRows wanted, VideoFrame* out);

}  // namespace orvalen
