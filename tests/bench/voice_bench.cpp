// The microphone stage: processing time per 40 ms block (Google Benchmark
// on Linux; the Windows build, run under Wine, times itself as Google
// Benchmark is not built for mingw-w64) and, printed first, what it does
// to recorded speech: echo attenuation after two seconds for three rooms,
// near-end speech kept in double talk, noise reduction and the stage's own
// delay.
//   build/linux-release/tests/voice_bench
//   scripts/wine-run build/windows-release/tests/voice_bench.exe
#ifdef ORVALEN_VOICE_SELF_TIMED
#include <algorithm>
#include <chrono>
#else
#include <benchmark/benchmark.h>
#endif

#include <cstdio>

#include "tests/unit/voice_signals.h"

namespace orvalen {
namespace {

using namespace voice;

void PrintQuality() {
  const Signal farSpeech = LoadSpeech("far.raw"), nearSpeech = LoadSpeech("near.raw");
  if (farSpeech.size() < At(10.0) || nearSpeech.size() < At(6.0)) {
    std::printf("speech fixture missing in %s\n", ORVALEN_VOICE_FIXTURE);
    return;
  }
  MicProcessor* p = OpenMicProcessor();
  if (p == nullptr) return;
  const double farEnd = static_cast<double>(farSpeech.size()) / kRate;
  const Signal far = Place(farSpeech, 0.0, farEnd, 1.0f);
  const EchoPath rooms[] = {{40, 0.5f, 20}, {120, 0.3f, 40}, {200, 0.7f, 30}};
  for (const EchoPath& room : rooms) {
    (void)RestartMicProcessor(p);
    const Signal mic = Sum(Through(far, room), WhiteNoise(farEnd, 3.0f, 1));
    const Signal out = Process(p, far, mic);
    std::printf(
        "echo delay %3u ms: attenuation after 2 s %.1f dB, in 1-2 s %.1f dB, delay found %u ms\n",
        room.delayMs, ReductionDb(mic, out, At(2.0), At(farEnd - 0.5)),
        ReductionDb(mic, out, At(1.0), At(2.0)), MicProcessorEchoDelayMs(p));
  }
  (void)RestartMicProcessor(p);
  const Signal talker = Place(nearSpeech, 6.0, farEnd, 0.5f);
  const Signal both = Sum(Through(far, {120, 0.4f, 30}), talker);
  size_t lag = 0;
  const double kept = SpeechGainDb(Process(p, far, both), talker, At(6.0), At(farEnd), &lag);
  std::printf("double talk: near-end speech kept %.1f dB\n", kept);
  std::printf("added delay: %.1f ms\n", static_cast<double>(lag) * 1000.0 / kRate);
  const double seconds = 14.0;
  const Signal silentFar(At(seconds), 0.0f);
  const Signal speech = Place(nearSpeech, 4.0, seconds, 0.5f);
  const struct {
    Signal noise;
    const char* kind;
  } noises[] = {{WhiteNoise(seconds, 300.0f, 3), "white"}, {FanNoise(seconds, 300.0f, 4), "fan"}};
  for (const auto& n : noises) {
    (void)RestartMicProcessor(p);
    const Signal out = Process(p, silentFar, Sum(speech, n.noise));
    std::printf("%s noise: reduced %.1f dB, speech kept %.1f dB\n", n.kind,
                ReductionDb(n.noise, out, At(2.0), At(4.0)),
                SpeechGainDb(out, speech, At(4.0), At(4.0) + nearSpeech.size()));
  }
  CloseMicProcessor(p);
}

// One block with remote speech playing and its echo in the microphone, the
// filter converged: what the sender thread spends per 40 ms.
struct ConvergedStage {
  MicProcessor* p = nullptr;
  Signal far, mic;
  uint32_t tick = kStartTick + 4000;
  size_t at = 0;
};

// False when the speech fixture or memory is missing.
bool OpenConverged(ConvergedStage* s) {
  const Signal farSpeech = LoadSpeech("far.raw");
  if (farSpeech.size() < At(4.0)) return false;
  s->p = OpenMicProcessor();
  if (s->p == nullptr) return false;
  s->far = Place(farSpeech, 0.0, 4.0, 1.0f);
  s->mic = Through(s->far, {120, 0.4f, 30});
  (void)Process(s->p, s->far, s->mic);  // converge
  return true;
}

// The next block of both signals through the stage, as the speakers and
// the sender hand them in; returns the processed block's first byte.
uint8_t ProcessNextBlock(ConvergedStage* s) {
  uint8_t farBlock[kAudioFrameBytes] = {}, micBlock[kAudioFrameBytes] = {};
  for (size_t i = 0; i < kBlock; i++) {
    const auto f = static_cast<int16_t>(s->far[s->at + i]),
               m = static_cast<int16_t>(s->mic[s->at + i]);
    farBlock[2 * i] = static_cast<uint8_t>(f & 0xff),
                 farBlock[2 * i + 1] = static_cast<uint8_t>((f >> 8) & 0xff);
    micBlock[2 * i] = static_cast<uint8_t>(m & 0xff),
                 micBlock[2 * i + 1] = static_cast<uint8_t>((m >> 8) & 0xff);
  }
  AddFarEndFrame(s->p, farBlock, s->tick);
  ProcessMicFrame(s->p, micBlock, s->tick + kBlockMs);
  s->tick += kBlockMs;
  s->at = (s->at + kBlock + kBlock <= s->far.size()) ? s->at + kBlock : 0;
  return micBlock[0];
}

#ifdef ORVALEN_VOICE_SELF_TIMED
// Per run, a fixed number of blocks; prints the median run's time per block.
void TimeBlocks() {
  constexpr int kRuns = 5, kBlocksPerRun = 500;
  ConvergedStage s;
  if (!OpenConverged(&s)) {
    std::printf("speech fixture missing in %s\n", ORVALEN_VOICE_FIXTURE);
    return;
  }
  double runs[kRuns];
  volatile uint8_t sink = 0;  // keeps the work from being optimised away
  for (double& run : runs) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlocksPerRun; ++i) sink = ProcessNextBlock(&s);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    run = took.count() / kBlocksPerRun;
  }
  (void)sink;
  std::sort(runs, runs + kRuns);
  std::printf(
      "ProcessMicFrame %.0f us per 40 ms block (median of %d runs of %d; fastest %.0f, "
      "slowest %.0f)\n",
      runs[kRuns / 2], kRuns, kBlocksPerRun, runs[0], runs[kRuns - 1]);
  CloseMicProcessor(s.p);
}
#else
void BM_ProcessMicFrame(benchmark::State& state) {
  ConvergedStage s;
  if (!OpenConverged(&s)) {
    state.SkipWithError("speech fixture missing");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ProcessNextBlock(&s));
  state.counters["blocks_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  CloseMicProcessor(s.p);
}
BENCHMARK(BM_ProcessMicFrame)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
}  // namespace orvalen

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  orvalen::PrintQuality();
#ifdef ORVALEN_VOICE_SELF_TIMED
  orvalen::TimeBlocks();
#else
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#endif
  return 0;
}
