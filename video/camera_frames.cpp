// Device-independent camera rules: format choice, strides, throttle,
// crop-and-scale. Integer arithmetic only, divisions truncate.
#include "video/camera_frames.h"

#include <cstdlib>

namespace orvalen {

// Fixes one camera policy for both capture backends. While a camera is being opened, the size
// choice and stride check settle the geometry; each read then passes through the verdict, the
// throttle and finally the crop-and-scale. Nothing is kept here between calls: the next due time
// and the geometry live with the caller.
int32_t CameraSizeValid(int32_t width, int32_t height) {
  return width >= 1 && width <= kCameraMaxSide && height >= 1 && height <= kCameraMaxSide;
}

int32_t ChooseCameraNativeType(const CameraNativeType* types, int32_t count) {
  if (count > kCameraMaxNativeTypes) count = kCameraMaxNativeTypes;
  int32_t best = -1;
  int32_t bestScore = 0;
  for (int32_t i = 0; i < count; ++i) {
    const CameraNativeType& type = types[i];
    if (!type.hasFrameSize || !CameraSizeValid(type.width, type.height)) continue;
    const int32_t score =
        std::abs(type.width - kCameraWantedWidth) + std::abs(type.height - kCameraWantedHeight);
    // Strict comparison keeps the earlier type on a tie; 640 x 360 scores 120 and beats 800 x 600
    // at 280.
    if (best < 0 || score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

int32_t ResolveCameraStride(int32_t width, int32_t hasStride, int32_t reported, int32_t* stride) {
  if (width < 1 || width > kCameraMaxSide) return 0;
  const int32_t value = hasStride ? reported : -kCameraPixelBytes * width;
  // Runs before std::abs, which is undefined for the most negative int32_t.
  if (value < -kCameraMaxStride || value > kCameraMaxStride) return 0;
  if (std::abs(value) < kCameraPixelBytes * width) return 0;
  *stride = value;
  return 1;
}

int32_t CameraThrottleAdmits(uint64_t* nextFrameDue, uint64_t now) {
  // The next due time counts from the admitted picture, so delays never build up a burst: after
  // 1000, pictures at 1033 and 1066 drop and 1099 converts.
  if (now < *nextFrameDue) return 0;
  *nextFrameDue = now + kCameraFrameIntervalMs;
  return 1;
}

int32_t CameraReadVerdict(int32_t readFailed, uint32_t flags, int32_t hasPicture) {
  if (readFailed || (flags & kCameraFailFlags) != 0) return -1;
  return hasPicture ? 1 : 0;
}

int32_t CropAndScaleCameraPicture(const uint8_t* data, size_t length, int32_t width, int32_t height,
                                  int32_t stride, VideoFrame* destination) {
  if (!CameraSizeValid(width, height)) return -1;
  if (stride < -kCameraMaxStride || stride > kCameraMaxStride) return -1;
  const int32_t rowBytes = std::abs(stride);
  if (rowBytes < kCameraPixelBytes * width) return -1;
  if (length < static_cast<size_t>(height) * static_cast<size_t>(rowBytes)) return -1;

  // For 1280 x 720, cropW is 960 and cropH 720, giving left 160 and top 0.
  const int32_t cropW =
      width < height * kVideoWidth / kVideoHeight ? width : height * kVideoWidth / kVideoHeight;
  const int32_t cropH =
      height < width * kVideoHeight / kVideoWidth ? height : width * kVideoHeight / kVideoWidth;
  const int32_t left = (width - cropW) / 2;
  const int32_t top = (height - cropH) / 2;

  // Byte offset of each destination column's source pixel within a row.
  int32_t columns[kVideoWidth];
  for (int32_t x = 0; x < kVideoWidth; ++x) {
    columns[x] = (left + x * cropW / kVideoWidth) * kCameraPixelBytes;
  }
  uint8_t* out = destination->pixels;
  for (int32_t y = 0; y < kVideoHeight; ++y) {
    const int32_t e = top + y * cropH / kVideoHeight;
    // `data` is the lowest address even for bottom-up rows, so picture row 0 is then memory row
    // height - 1.
    const int32_t memoryRow = stride >= 0 ? e : height - 1 - e;
    const uint8_t* row = data + static_cast<size_t>(memoryRow) * static_cast<size_t>(rowBytes);
    for (int32_t x = 0; x < kVideoWidth; ++x) {
      const uint8_t* pixel = row + columns[x];
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
      out += 3;
    }
  }
  return 1;
}

}  // namespace orvalen
