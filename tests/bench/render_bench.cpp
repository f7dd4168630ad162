// Paint benchmarks: PaintWindow with its back buffer at 1280 x 720 (call
// screen with four remote pictures and the local preview; the join screen)
// and at 1920 x 1080, 144 dpi: the same screen painted again (the back
// buffer draws only what changed, here the clock now and then), and a call
// where one participant's picture is new at every paint, as in a call.
// Run: build/<release>/tests/render_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "call/call_state.h"
#include "tests/bench/render_house.h"
#include "tests/render_snapshots/test_pictures.h"
#include "ui/render/join_screen.h"
#include "ui/render/surface_cairo.h"

namespace orvalen {
namespace {

void Paint(benchmark::State& state, int32_t w, int32_t h, int32_t dpi, int32_t inCall,
           int32_t fit) {
  CallState* call = FullHouse();
  Surface* window = CreateImageSurface(w, h, dpi);
  if (window == nullptr) {
    state.SkipWithError("no surface");
    return;
  }
  PaintState ws{};
  ws.clientWidth = w;
  ws.clientHeight = h;
  ws.dpi = dpi;
  ws.inCall = inCall;
  ws.fitVideo = fit;
  ws.statusText = inCall ? u"Muted" : u"";
  uint64_t now = 1000;
  PaintWindow(*window, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, kNameEdit, false,
              now);  // first paint makes the buffer
  for (auto _ : state) {
    now += 16;
    PaintWindow(*window, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, kNameEdit, false, now);
    benchmark::ClobberMemory();
  }
  ReleaseBackBuffer(ws);
  DestroySurface(window);
}

// A new picture for one participant before every paint, the four in turn,
// stored as the network thread stores one: its pixels written into a
// picture from the pool (518 KB, a copy here in place of the decode) are
// inside the timing.
void CallScreenOneNewPicture(benchmark::State& state, int32_t w, int32_t h, int32_t dpi) {
  CallState* call = FullHouse();
  Surface* window = CreateImageSurface(w, h, dpi);
  if (window == nullptr) {
    state.SkipWithError("no surface");
    return;
  }
  static VideoFrame pictures[2];
  MakeTestPicture(TestPicture::kLandscape, &pictures[0]);
  MakeTestPicture(TestPicture::kPortrait, &pictures[1]);
  PaintState ws{};
  ws.clientWidth = w;
  ws.clientHeight = h;
  ws.dpi = dpi;
  ws.inCall = 1;
  ws.statusText = u"";
  uint64_t now = 1000;
  int32_t n = 0;
  for (auto _ : state) {
    SharedPicture* picture = TakePicture();
    if (picture == nullptr) {
      state.SkipWithError("no picture");
      break;
    }
    std::memcpy(picture->pixels, pictures[(n / kRemoteSlots) % 2].pixels, kVideoFrameBytes);
    ReleasePicture(StoreSlotPicture(call->slots[n % kRemoteSlots], picture));
    ++n;
    now += 27;  // a picture every 27 ms: 37 a second, as three senders at 12.5
    PaintWindow(*window, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, kNameEdit, false, now);
    benchmark::ClobberMemory();
  }
  ReleaseBackBuffer(ws);
  DestroySurface(window);
}

// The Linux window's path: every paint hands the toolkit's fresh draw
// context to the one kept wrapper (RewrapCairoContext), paints through the
// kept back buffer and lets the context go.
void WrappedCallScreen1280(benchmark::State& state) {
  CallState* call = FullHouse();
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1280, 720);
  PaintState ws{};
  ws.clientWidth = 1280;
  ws.clientHeight = 720;
  ws.dpi = 96;
  ws.inCall = 1;
  uint64_t now = 1000;
  Surface* window = nullptr;
  for (auto _ : state) {
    cairo_t* cr = cairo_create(target);
    if (window == nullptr) {
      window = WrapCairoContext(cr, 1280, 720, 96);
    } else {
      RewrapCairoContext(*window, cr, 1280, 720);
    }
    if (window == nullptr) {
      state.SkipWithError("no surface");
      cairo_destroy(cr);
      break;
    }
    now += 16;
    PaintWindow(*window, ws.clientWidth, ws.clientHeight, ws.dpi, ws, *call, kNameEdit, false, now);
    RewrapCairoContext(*window, nullptr, 0, 0);
    cairo_destroy(cr);
  }
  ReleaseBackBuffer(ws);
  DestroySurface(window);
  cairo_surface_destroy(target);
}

void CallScreen1280(benchmark::State& s) { Paint(s, 1280, 720, 96, 1, 0); }
void CallScreen1280Fit(benchmark::State& s) { Paint(s, 1280, 720, 96, 1, 1); }
void CallScreen1920At144(benchmark::State& s) { Paint(s, 1920, 1080, 144, 1, 0); }
void JoinScreen1280(benchmark::State& s) { Paint(s, 1280, 720, 96, 0, 0); }
void CallScreen1280NewPicture(benchmark::State& s) { CallScreenOneNewPicture(s, 1280, 720, 96); }
void CallScreen1920At144NewPicture(benchmark::State& s) {
  CallScreenOneNewPicture(s, 1920, 1080, 144);
}
void JoinScreen1920At144(benchmark::State& s) { Paint(s, 1920, 1080, 144, 0, 0); }

#define PAINT_BENCH(f) \
  BENCHMARK(f)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
PAINT_BENCH(CallScreen1280);
PAINT_BENCH(CallScreen1280Fit);
PAINT_BENCH(CallScreen1920At144);
PAINT_BENCH(WrappedCallScreen1280);
PAINT_BENCH(CallScreen1280NewPicture);
PAINT_BENCH(CallScreen1920At144NewPicture);
PAINT_BENCH(JoinScreen1280);
PAINT_BENCH(JoinScreen1920At144);

}  // namespace
}  // namespace orvalen

BENCHMARK_MAIN();
