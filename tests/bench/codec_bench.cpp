// JPEG encode and decode of one 480 x 360 frame through the frame codec: a
// camera-like picture (smooth gradients and a soft shape, with a little
// sensor noise) and the probe's test pattern.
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

struct Fixture {
  Fixture(bool pattern) {
    BeginCodecThread();
    codec = CreateFrameCodec();
    if (pattern) {
      FillTestPattern(frame.get(), 1000);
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
  Fixture f(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeJpeg(f.codec, f.frame.get(), f.jpeg.get()));
  state.counters["jpeg_bytes"] = f.length;
}

void BM_Decode(benchmark::State& state) {
  Fixture f(state.range(0) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeJpeg(f.codec, f.jpeg.get(), f.length, f.out.get()));
  }
  state.counters["jpeg_bytes"] = f.length;
}

void BM_EncodeDecode(benchmark::State& state) {
  Fixture f(state.range(0) != 0);
  for (auto _ : state) {
    const int32_t n = EncodeJpeg(f.codec, f.frame.get(), f.jpeg.get());
    benchmark::DoNotOptimize(DecodeJpeg(f.codec, f.jpeg.get(), n, f.out.get()));
  }
}

// Argument 0: camera-like picture; 1: the probe's test pattern.
BENCHMARK(BM_Encode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Decode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EncodeDecode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace orvalen

BENCHMARK_MAIN();
