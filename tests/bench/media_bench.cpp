// Crop-and-scale of camera pictures into VideoFrames, the per-picture work
// of the camera on both platforms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "video/camera_frames.h"

namespace orvalen {
namespace {

void BM_CropAndScale(benchmark::State& state) {
  const auto width = static_cast<int32_t>(state.range(0));
  const auto height = static_cast<int32_t>(state.range(1));
  const int32_t stride = static_cast<int32_t>(state.range(2)) * width * 4;
  std::vector<uint8_t> picture(static_cast<size_t>(height) * width * 4);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
  static VideoFrame frame;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CropAndScaleCameraPicture(picture.data(), picture.size(), width, height, stride, &frame));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
// width, height, stride sign (1 top-down, -1 bottom-up)
BENCHMARK(BM_CropAndScale)
    ->Args({1280, 720, 1})
    ->Args({1280, 720, -1})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvalen

BENCHMARK_MAIN();
