// A camera stand-in for the call benchmark (these machines have none): a
// camera-like 480 x 360 picture with moving sensor noise, one new picture
// per 80 ms as the real source throttles to. Linked into the benchmark's
// driver in place of the media library's camera.
#include <cstring>
#include <new>

#include "base/ticks.h"
#include "video/camera.h"

namespace orvalen {

struct CameraSource {
  uint32_t lastTick;
  uint32_t seed;
};

CameraSource* OpenCamera() {
  CameraSource* c = new (std::nothrow) CameraSource{};
  if (c != nullptr) c->lastTick = TickCount32();
  return c;
}

int32_t ReadCameraFrame(CameraSource* c, VideoFrame* out) {
  const uint32_t now = TickCount32();
  if (now - c->lastTick < 80) return 0;
  c->lastTick = now;
  for (int y = 0; y < kVideoHeight; ++y) {
    for (int x = 0; x < kVideoWidth; ++x) {
      c->seed = c->seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((c->seed >> 28) & 7) - 3;
      const int dx = x - 240 - static_cast<int>((now / 40) % 60);
      const int dy = y - 170;
      const bool face = dx * dx + dy * dy < 90 * 90;
      uint8_t* p = out->pixels + y * kVideoStride + x * 3;
      p[0] = static_cast<uint8_t>((face ? 90 : 40 + y / 4) + noise);
      p[1] = static_cast<uint8_t>((face ? 140 : 60 + x / 6) + noise);
      p[2] = static_cast<uint8_t>((face ? 200 : 80 + (x + y) / 10) + noise);
    }
  }
  return 1;
}

void CloseCamera(CameraSource* c) { delete c; }

}  // namespace orvalen
