// The microphone stage: processing time per 40 ms block (Google Benchmark)
// and, printed first, what it does to recorded speech: echo attenuation
// after two seconds for three rooms, near-end speech kept in double talk,
// noise reduction and the stage's own delay.
#include <benchmark/benchmark.h>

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
void BM_ProcessMicFrame(benchmark::State& state) {
  const Signal farSpeech = LoadSpeech("far.raw");
  if (farSpeech.size() < At(4.0)) {
    state.SkipWithError("speech fixture missing");
    return;
  }
  MicProcessor* p = OpenMicProcessor();
  const Signal far = Place(farSpeech, 0.0, 4.0, 1.0f);
  const Signal mic = Through(far, {120, 0.4f, 30});
  (void)Process(p, far, mic);  // converge
  uint8_t farBlock[kAudioFrameBytes] = {}, micBlock[kAudioFrameBytes] = {};
  uint32_t tick = kStartTick + 4000;
  size_t at = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kBlock; i++) {
      const auto f = static_cast<int16_t>(far[at + i]), m = static_cast<int16_t>(mic[at + i]);
      farBlock[2 * i] = static_cast<uint8_t>(f & 0xff),
                   farBlock[2 * i + 1] = static_cast<uint8_t>((f >> 8) & 0xff);
      micBlock[2 * i] = static_cast<uint8_t>(m & 0xff),
                   micBlock[2 * i + 1] = static_cast<uint8_t>((m >> 8) & 0xff);
    }
    AddFarEndFrame(p, farBlock, tick);
    ProcessMicFrame(p, micBlock, tick + kBlockMs);
    benchmark::DoNotOptimize(micBlock);
    tick += kBlockMs;
    at = (at + kBlock + kBlock <= far.size()) ? at + kBlock : 0;
  }
  state.counters["blocks_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  CloseMicProcessor(p);
}
BENCHMARK(BM_ProcessMicFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvalen

int main(int argc, char** argv) {
  orvalen::PrintQuality();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
