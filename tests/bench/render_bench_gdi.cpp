// Paint times on the GDI surface (the Windows build, run under Wine): the
// same cases as render_bench on Cairo. Each paint is one PaintWindow into the
// kept back buffer (a bitmap compatible with the window's context) plus the
// copy to the window, here a 32-bit DIB section standing in for the paint
// context. Google Benchmark is not built for mingw-w64, so this program
// times itself: per case, 5 runs of a fixed number of paints after one warm
// paint, and prints the median run's time per paint. Nothing passes or fails.
//   scripts/wine-run build/windows-release/tests/render_bench_gdi.exe
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "tests/bench/render_house.h"
#include "ui/render/join_screen.h"
#include "ui/render/surface_image.h"

namespace orvalen {
namespace {

constexpr int kRuns = 5;
constexpr int kPaintsPerRun = 40;

struct PaintCase {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t dpi;
  int32_t inCall;
  int32_t fit;
};

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 /
         static_cast<double>(frequency.QuadPart);
}

bool Run(const PaintCase& c) {
  CallState* call = FullHouse();
  Surface* window = CreateImageSurface(c.width, c.height, c.dpi);
  if (window == nullptr) return false;
  PaintState ps{};
  ps.clientWidth = c.width;
  ps.clientHeight = c.height;
  ps.dpi = c.dpi;
  ps.inCall = c.inCall;
  ps.fitVideo = c.fit;
  ps.statusText = c.inCall ? u"Muted" : u"";
  uint64_t now = 1000;
  PaintWindow(*window, c.width, c.height, c.dpi, ps, *call, kNameEdit, false, now);
  double runs[kRuns];
  for (double& run : runs) {
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < kPaintsPerRun; ++i) {
      now += 16;
      PaintWindow(*window, c.width, c.height, c.dpi, ps, *call, kNameEdit, false, now);
    }
    GdiFlush();
    QueryPerformanceCounter(&end);
    run = Milliseconds(start, end) / kPaintsPerRun;
  }
  ReleaseBackBuffer(ps);
  DestroySurface(window);
  std::sort(runs, runs + kRuns);
  std::printf("%-22s %8.2f ms per paint (median of %d runs of %d; fastest %.2f, slowest %.2f)\n",
              c.name, runs[kRuns / 2], kRuns, kPaintsPerRun, runs[0], runs[kRuns - 1]);
  return true;
}

}  // namespace
}  // namespace orvalen

int main() {
  using orvalen::PaintCase;
  const PaintCase cases[] = {
      {"CallScreen1280", 1280, 720, 96, 1, 0},        {"CallScreen1280Fit", 1280, 720, 96, 1, 1},
      {"CallScreen1920At144", 1920, 1080, 144, 1, 0}, {"JoinScreen1280", 1280, 720, 96, 0, 0},
      {"JoinScreen1920At144", 1920, 1080, 144, 0, 0},
  };
  int failed = 0;
  for (const PaintCase& c : cases) {
    if (!orvalen::Run(c)) {
      std::printf("%-22s no surface\n", c.name);
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
