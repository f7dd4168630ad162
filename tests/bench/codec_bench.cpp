// JPEG encode and decode of one 480 x 360 frame through the frame codec: a
// camera-like picture (smooth gradients and a soft shape, with a little
// sensor noise), the probe's test pattern and a detailed scene.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "video/frame_codec.h"
#include "video/video_uplink.h"

namespace orvalen {
namespace {

void FillCameraLike(VideoFrame* f) {
  uint32_t seed = 7;
  for (int y = 0; y < kVideoHeight; ++y) {
    for (int x = 0; x < kVideoWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 28) & 7) - 3;
      const int dx = x - 240;
      const int dy = y - 170;
      const bool face = dx * dx + dy * dy < 90 * 90;
      uint8_t* p = f->pixels + y * kVideoStride + x * 3;
      p[0] = static_cast<uint8_t>((face ? 90 : 40 + y / 4) + noise);
      p[1] = static_cast<uint8_t>((face ? 140 : 60 + x / 6) + noise);
      p[2] = static_cast<uint8_t>((face ? 200 : 80 + (x + y) / 10) + noise);
    }
  }
}

uint32_t Lattice(uint32_t x, uint32_t y, uint32_t salt) {
  uint32_t h = x * 374761393u + y * 668265263u + salt * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return (h ^ (h >> 16)) & 255;
}

// A scene with detail at every scale (six octaves of smooth value noise per
// colour) and sensor noise of +-12: about 16.5 KB of JPEG, as dense as the
// pictures of the client CPU benchmark (16.7-17.5 KB), where the entropy
// decoding weighs more than in the smooth pictures above (6-8 KB).
void FillDetailed(VideoFrame* f) {
  for (int y = 0; y < kVideoHeight; ++y) {
    for (int x = 0; x < kVideoWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        double amp = 0.5;
        for (int o = 0; o < 6; ++o) {
          const int cell = 64 >> o;
          const int ix = x / cell;
          const int iy = y / cell;
          double tx = static_cast<double>(x % cell) / cell;
          double ty = static_cast<double>(y % cell) / cell;
          tx = tx * tx * (3 - 2 * tx);
          ty = ty * ty * (3 - 2 * ty);
          const uint32_t salt = static_cast<uint32_t>(c + o * 3);
          const double top = Lattice(ix, iy, salt) * (1 - tx) + Lattice(ix + 1, iy, salt) * tx;
          const double bottom =
              Lattice(ix, iy + 1, salt) * (1 - tx) + Lattice(ix + 1, iy + 1, salt) * tx;
          v += amp * (top * (1 - ty) + bottom * ty);
          amp *= 0.5;
        }
        const int noise = static_cast<int>(Lattice(x, y, 99u + c) * 25 / 255) - 12;
        int q = static_cast<int>(v / 0.984) + noise;
        if (q < 0) q = 0;
        if (q > 255) q = 255;
        f->pixels[y * kVideoStride + x * 3 + c] = static_cast<uint8_t>(q);
      }
    }
  }
}

struct Fixture {
  explicit Fixture(int64_t picture) {
    BeginCodecThread();
    codec = CreateFrameCodec();
    if (picture == 1) {
      FillTestPattern(frame.get(), 1000);
    } else if (picture == 2) {
      FillDetailed(frame.get());
    } else {
      FillCameraLike(frame.get());
    }
    length = EncodeJpeg(codec, frame.get(), jpeg.get());
  }
  ~Fixture() {
    DestroyFrameCodec(codec);
    EndCodecThread();
  }
  FrameCodec* codec = nullptr;
  std::unique_ptr<VideoFrame> frame{new VideoFrame};
  std::unique_ptr<VideoFrame> out{new VideoFrame};
  std::unique_ptr<uint8_t[]> jpeg{new uint8_t[kMaxJpegBytes]};
  int32_t length = 0;
};

void BM_Encode(benchmark::State& state) {
  Fixture f(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(EncodeJpeg(f.codec, f.frame.get(), f.jpeg.get()));
  state.counters["jpeg_bytes"] = f.length;
}

void BM_Decode(benchmark::State& state) {
  Fixture f(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeJpeg(f.codec, f.jpeg.get(), f.length, f.out.get()));
  }
  state.counters["jpeg_bytes"] = f.length;
}

// The detailed scene's rows [first, end): 45..315 is what a 634 x 355 crop
// tile of the call screen shows.
void BM_DecodeRows(benchmark::State& state) {
  Fixture f(2);
  const PictureRows rows = {static_cast<int32_t>(state.range(0)),
                            static_cast<int32_t>(state.range(1))};
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeJpegRows(f.codec, f.jpeg.get(), f.length, rows, f.out.get()));
  }
}

void BM_EncodeDecode(benchmark::State& state) {
  Fixture f(state.range(0));
  for (auto _ : state) {
    const int32_t n = EncodeJpeg(f.codec, f.frame.get(), f.jpeg.get());
    benchmark::DoNotOptimize(DecodeJpeg(f.codec, f.jpeg.get(), n, f.out.get()));
  }
}

// Argument 0: camera-like picture; 1: the probe's test pattern; 2: the
// detailed scene.
BENCHMARK(BM_Encode)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Decode)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DecodeRows)
    ->Args({0, 360})
    ->Args({45, 315})
    ->Args({0, 315})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EncodeDecode)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace orvalen

BENCHMARK_MAIN();
