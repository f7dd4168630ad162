// The winmm audio devices of the Windows build against a real sound server
// (Wine's driver reaches the test's PulseAudio). Prints what it saw.
//   audio_check capture MS   polls the default input every 6 ms for MS ms
//   audio_check play MS      plays a 1 kHz tone to the default output, one
//                            block per 40 ms, for MS ms
//   audio_check burst N      queues N tone blocks at once, then lets them play
//   audio_check none         both opens must fail (no sound server)
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/audio_device.h"

namespace {

using orvalen::kAudioFrameBytes;
constexpr int kSamples = kAudioFrameBytes / 2;
constexpr DWORD kCapturePollMs = 6;
constexpr double kTwoPi = 6.283185307179586;

double Rms(const uint8_t* block) {
  double sum = 0;
  for (int i = 0; i < kSamples; ++i) {
    int16_t s;
    std::memcpy(&s, block + 2 * i, 2);
    sum += static_cast<double>(s) * s;
  }
  return std::sqrt(sum / kSamples);
}

int Capture(DWORD ms) {
  orvalen::AudioDevice* device = orvalen::OpenAudioDevice(1);
  if (device == nullptr) {
    std::printf("capture: none\n");
    return 1;
  }
  uint8_t block[kAudioFrameBytes];
  int frames = 0;
  double peak = 0;
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < ms) {
    if (orvalen::ReadCapturedFrame(device, block) == 1) {
      ++frames;
      const double rms = Rms(block);
      if (rms > peak) peak = rms;
    }
    Sleep(kCapturePollMs);
  }
  orvalen::CloseAudioDevice(device);
  std::printf("captured %d frames, peak rms %.0f\n", frames, peak);
  return 0;
}

void FillTone(int blockIndex, uint8_t* block) {
  for (int i = 0; i < kSamples; ++i) {
    const double t = static_cast<double>(blockIndex * kSamples + i) / orvalen::kAudioSampleRate;
    const auto s = static_cast<int16_t>(12000 * std::sin(kTwoPi * 1000 * t));
    std::memcpy(block + 2 * i, &s, 2);
  }
}

// Queues `count` blocks without waiting: blocks beyond the six that wait
// are dropped, so at most 240 ms of tone come out.
int Burst(int count) {
  orvalen::AudioDevice* device = orvalen::OpenAudioDevice(0);
  if (device == nullptr) {
    std::printf("playback: none\n");
    return 1;
  }
  uint8_t block[kAudioFrameBytes];
  for (int i = 0; i < count; ++i) {
    FillTone(i, block);
    orvalen::PlayAudioFrame(device, block);
  }
  Sleep(1000);  // everything queued has played
  orvalen::CloseAudioDevice(device);
  std::printf("queued %d frames at once\n", count);
  return 0;
}

int Play(DWORD ms) {
  orvalen::AudioDevice* device = orvalen::OpenAudioDevice(0);
  if (device == nullptr) {
    std::printf("playback: none\n");
    return 1;
  }
  uint8_t block[kAudioFrameBytes];
  int played = 0;
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < ms) {
    FillTone(played, block);
    orvalen::PlayAudioFrame(device, block);
    ++played;
    Sleep(orvalen::kAudioFrameMs);
  }
  orvalen::CloseAudioDevice(device);
  std::printf("played %d frames\n", played);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "capture") == 0) return Capture(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "play") == 0) return Play(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "burst") == 0) return Burst(std::atoi(argv[2]));
  if (argc == 2 && std::strcmp(argv[1], "none") == 0) {
    orvalen::AudioDevice* capture = orvalen::OpenAudioDevice(1);
    orvalen::AudioDevice* playback = orvalen::OpenAudioDevice(0);
    std::printf("capture: %s, playback: %s\n", capture ? "opened" : "none",
                playback ? "opened" : "none");
    orvalen::CloseAudioDevice(capture);
    orvalen::CloseAudioDevice(playback);
    return capture == nullptr && playback == nullptr ? 0 : 1;
  }
  std::fprintf(stderr, "usage: audio_check capture MS | play MS | burst N | none\n");
  return 2;
}
