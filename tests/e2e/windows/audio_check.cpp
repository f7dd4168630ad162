// The winmm audio devices of the Windows build against a real sound server
// (Wine's driver reaches the test's PulseAudio). Prints what it saw.
//   audio_check capture MS   polls the default input every 6 ms for MS ms
//   audio_check play MS      plays a 1 kHz tone to the default output, one
//                            block per 40 ms, for MS ms
//   audio_check burst N      queues N tone blocks at once, then lets them play
//   audio_check clock MS     plays a click at the start of every block, on a
//                            40 ms grid with up to 10 ms of lateness (as
//                            blocks come from the network), while it
//                            captures; the sound server carries the speaker
//                            back into the microphone. Prints how the
//                            devices' block times line up (see Clock)
//   audio_check none         both opens must fail (no sound server)
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ticks.h"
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

// |sample i| of 16-bit little-endian audio.
int32_t Sample(const std::vector<uint8_t>& audio, size_t i) {
  int16_t s;
  std::memcpy(&s, audio.data() + 2 * i, 2);
  return s < 0 ? -s : s;
}

// One click per played block at its first sample: 2 ms of a 1 kHz tone
// whose peak is one of eight levels, k mod 8 for block k, so a click heard
// tells its block up to eight blocks (320 ms) and no lag below that is
// ambiguous. At 16 samples a period the peak survives the sound server's
// resampling within a few per cent; the levels lie 25-50 % apart.
constexpr int kClickLevels = 8;
constexpr int kClickSamples = 32;

double ClickLevel(size_t k) { return 6000.0 + 2800.0 * static_cast<double>(k % kClickLevels); }

void FillClick(size_t k, uint8_t* block) {
  std::memset(block, 0, kAudioFrameBytes);
  for (int i = 0; i < kClickSamples; ++i) {
    const double window = std::sin(kTwoPi * (i + 0.5) / (2 * kClickSamples));
    const auto s = static_cast<int16_t>(ClickLevel(k) * window * std::sin(kTwoPi * i / 16));
    std::memcpy(block + 2 * i, &s, 2);
  }
}

// The level class (0..7) of a click whose loudest sample is `peak`: the
// played click whose own loudest sample is nearest.
int ClickClass(int32_t peak) {
  int best = 0;
  int32_t bestOff = 0;
  for (int c = 0; c < kClickLevels; ++c) {
    std::vector<uint8_t> block(kAudioFrameBytes);
    FillClick(static_cast<size_t>(c), block.data());
    int32_t loudest = 0;
    for (int i = 0; i < kClickSamples; ++i) loudest = std::max(loudest, Sample(block, i));
    if (c == 0 || std::abs(peak - loudest) < bestOff) {
      best = c;
      bestOff = std::abs(peak - loudest);
    }
  }
  return best;
}

// The echo canceller needs the played and the captured blocks on one time
// line: every click's recording time (from the capture block's end tick)
// minus its block's play start tick must stay the same, whatever the
// lateness of each write. Prints every click found with its block's play
// run and its lag in ms, and how many capture end steps were not whole
// blocks.
int Clock(DWORD ms) {
  orvalen::AudioDevice* capture = orvalen::OpenAudioDevice(1);
  orvalen::AudioDevice* playback = orvalen::OpenAudioDevice(0);
  if (capture == nullptr || playback == nullptr) {
    std::printf("clock: no device\n");
    return 1;
  }
  uint8_t click[kAudioFrameBytes];
  std::vector<uint32_t> playStarts;   // per played block
  std::vector<uint8_t> captured;      // every delivered block, in order
  std::vector<uint32_t> captureEnds;  // per delivered block
  uint32_t seed = 12345;
  const uint32_t begin = orvalen::TickCount32();
  uint32_t nextRead = begin;
  int dropped = 0;
  for (;;) {
    const uint32_t now = orvalen::TickCount32();
    if (now - begin > ms) break;
    // Block k is due 40 k ms after the start plus 0..10 ms of lateness.
    const uint32_t k = static_cast<uint32_t>(playStarts.size());
    seed = seed * 1103515245u + 12345u;
    if (now - begin >= 500 + 40 * k + (seed >> 16) % 11) {
      FillClick(k, click);
      orvalen::PlayAudioFrame(playback, click);
      uint32_t start = 0;
      if (orvalen::AudioDevicePlayStartMs(playback, &start) == 0) ++dropped;
      playStarts.push_back(start);
    }
    if (static_cast<int32_t>(now - nextRead) >= 0) {
      nextRead = now + kCapturePollMs;
      uint8_t block[kAudioFrameBytes];
      uint32_t end = 0;
      if (orvalen::ReadCapturedFrame(capture, block) == 1 &&
          orvalen::AudioDeviceCaptureEndMs(capture, &end) == 1) {
        captured.insert(captured.end(), block, block + kAudioFrameBytes);
        captureEnds.push_back(end);
      }
    }
    Sleep(2);
  }
  orvalen::CloseAudioDevice(playback);
  orvalen::CloseAudioDevice(capture);

  // A play start that is not one block after the one before begins a new
  // run: the device had run dry.
  std::vector<int> runOf(playStarts.size(), 0);
  for (size_t k = 1; k < playStarts.size(); ++k) {
    const bool onward =
        playStarts[k] - playStarts[k - 1] == static_cast<uint32_t>(orvalen::kAudioFrameMs);
    runOf[k] = runOf[k - 1] + (onward ? 0 : 1);
  }
  int odd = 0;
  for (size_t b = 1; b < captureEnds.size(); ++b) {
    if ((captureEnds[b] - captureEnds[b - 1]) % orvalen::kAudioFrameMs != 0) ++odd;
  }
  // Each click: the tick of its loudest sample and the block its level
  // names, the latest such block that started no more than eight blocks
  // before; the lag is the tick minus that block's play start.
  std::printf("clicks (run lag_ms)");
  int heard = 0;
  const size_t samples = captured.size() / 2;
  for (size_t i = 0; i < samples;) {
    if (Sample(captured, i) < 3000) {
      ++i;
      continue;
    }
    size_t peak = i;
    for (size_t j = i; j < std::min(samples, i + 2 * kClickSamples); ++j) {
      if (Sample(captured, j) > Sample(captured, peak)) peak = j;
    }
    const size_t block = peak / kSamples;
    const uint32_t at =
        captureEnds[block] - static_cast<uint32_t>((kSamples - peak % kSamples) / 16);
    const int level = ClickClass(Sample(captured, peak));
    for (size_t k = playStarts.size(); k-- > 0;) {
      const auto lag = static_cast<int32_t>(at - playStarts[k]);
      if (playStarts[k] == 0 || static_cast<int>(k % kClickLevels) != level || lag < 0) continue;
      if (lag < kClickLevels * static_cast<int32_t>(orvalen::kAudioFrameMs)) {
        std::printf(" %d:%d", runOf[k], static_cast<int>(lag));
        ++heard;
      }
      break;
    }
    i = peak + 320;  // clicks lie 40 ms apart
  }
  std::printf("\n");
  std::printf(
      "played %d blocks (%d dropped) in %d runs, captured %d blocks (%d steps not whole "
      "blocks), %d clicks heard\n",
      static_cast<int>(playStarts.size()), dropped, playStarts.empty() ? 0 : runOf.back() + 1,
      static_cast<int>(captureEnds.size()), odd, heard);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "capture") == 0) return Capture(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "play") == 0) return Play(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "burst") == 0) return Burst(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "clock") == 0) return Clock(std::atoi(argv[2]));
  if (argc == 2 && std::strcmp(argv[1], "none") == 0) {
    orvalen::AudioDevice* capture = orvalen::OpenAudioDevice(1);
    orvalen::AudioDevice* playback = orvalen::OpenAudioDevice(0);
    std::printf("capture: %s, playback: %s\n", capture ? "opened" : "none",
                playback ? "opened" : "none");
    orvalen::CloseAudioDevice(capture);
    orvalen::CloseAudioDevice(playback);
    return capture == nullptr && playback == nullptr ? 0 : 1;
  }
  std::fprintf(stderr, "usage: audio_check capture MS | play MS | burst N | clock MS | none\n");
  return 2;
}
