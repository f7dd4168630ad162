// Scaling a call picture (480 x 360, blue-green-red, call/video_frame.h)
// to a tile of any size, straight from its 24-bit rows: bilinear, the
// picture's border pixels repeated outward (no dark seam at the tile's
// edge), positions in 16.16 fixed point and weights of 1/128, the same
// pixels as a bilinear, edge-padded pixman scale of the whole tile at the
// origin. Any part of a tile can be made alone with the same pixels as the
// whole tile has there. Portable; the Linux drawing surface uses it.
#pragma once
#include <cstdint>

#include "call/video_frame.h"
#include "ui/render/surface.h"

namespace orvalen {

// Where a tile of width x height samples the picture: tile pixel x shows
// picture position (startX + x * stepX) / 65536, less half a pixel (the
// pixel's centre); the same for y.
struct PictureScale {
  int32_t width;   // tile, pixels
  int32_t height;  // tile, pixels
  int32_t stepX;   // picture pixels per tile pixel, 16.16
  int32_t stepY;
  int32_t startX;  // tile pixel 0's sample position less half a picture pixel, 16.16
  int32_t startY;
};

// The sampling of a tile of width x height (both > 0).
[[nodiscard]] PictureScale MakePictureScale(int32_t width, int32_t height);

// The picture pixels (left, top, right, bottom in the picture) that the
// part `part` of the tile reads: a copy of just these scales the same.
[[nodiscard]] Rect PictureSourceOf(const PictureScale& scale, const Rect& part);

// The code that scales: each machine uses the fastest it has; tests run
// every one it has.
enum class ScaleCode : int32_t { kPlain = 0, kSsse3, kAvx2 };
constexpr int32_t kScaleCodes = 3;

// Whether this machine (and build) can run `code`.
[[nodiscard]] bool HasScaleCode(ScaleCode code);

// The tile's pixels inside `part` (tile coordinates, within 0..width and
// 0..height of `scale`) from `frame`, as 0xFFRRGGBB words: the part's
// top-left pixel at `out`, rows `stride` bytes apart. Allocates nothing.
void ScalePicture(const uint8_t* frame, const PictureScale& scale, const Rect& part, uint8_t* out,
                  int32_t stride);

// The same with a given code (one HasScaleCode accepts).
void ScalePictureWith(ScaleCode code, const uint8_t* frame, const PictureScale& scale,
                      const Rect& part, uint8_t* out, int32_t stride);

}  // namespace orvalen
