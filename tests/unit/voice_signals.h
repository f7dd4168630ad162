// Signals for the microphone stage's tests and benchmark: speech from the
// build's espeak-ng fixture, noise, a simulated loudspeaker-to-microphone
// path, and the measures (reduction, speech kept) in dB.
#pragma once
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "client/mic_processing.h"
#include "protocol/call_protocol.h"

namespace orvalen::voice {

inline constexpr uint32_t kRate = kAudioSampleRate;
inline constexpr uint32_t kBlock = kAudioFrameBytes / 2;  // samples
inline constexpr uint32_t kBlockMs = kAudioFrameMs;
inline constexpr uint32_t kStartTick = 0xFFFFF000u;  // wraps 4.1 s into a run

using Signal = std::vector<float>;

inline Signal LoadSpeech(const char* name) {
  const std::string path = std::string(ORVALEN_VOICE_FIXTURE) + "/" + name;
  Signal s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  unsigned char b[2];
  while (std::fread(b, 1, 2, f) == 2) s.push_back(static_cast<int16_t>(b[0] | (b[1] << 8)));
  std::fclose(f);
  return s;
}

// Copy of `s` starting at `atSeconds` in a signal of `seconds`, scaled.
inline Signal Place(const Signal& s, double atSeconds, double seconds, float scale) {
  Signal out(static_cast<size_t>(seconds * kRate), 0.0f);
  const size_t at = static_cast<size_t>(atSeconds * kRate);
  for (size_t i = 0; i < s.size() && at + i < out.size(); i++) out[at + i] = s[i] * scale;
  return out;
}

inline Signal WhiteNoise(double seconds, float sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, sigma);
  Signal out(static_cast<size_t>(seconds * kRate));
  for (float& x : out) x = g(rng);
  return out;
}

// A fan: low-passed noise with a hum at the blade rate and its harmonic.
inline Signal FanNoise(double seconds, float sigma, uint32_t seed) {
  Signal n = WhiteNoise(seconds, sigma, seed);
  float y = 0;
  for (size_t i = 0; i < n.size(); i++) {
    y = 0.9f * y + 0.1f * n[i];
    const float t = static_cast<float>(i) / kRate;
    n[i] = 3.0f * y +
           0.3f * sigma *
               (std::sin(2 * 3.14159265f * 110 * t) + 0.5f * std::sin(2 * 3.14159265f * 220 * t));
  }
  return n;
}

// The loudspeaker-to-microphone path: a direct path after `delayMs`, then a
// decaying random room response of `roomMs`.
struct EchoPath {
  uint32_t delayMs;
  float gain;
  uint32_t roomMs;
};

inline Signal Through(const Signal& far, const EchoPath& path) {
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0.0f, 1.0f);
  const size_t taps = path.roomMs * kRate / 1000;
  std::vector<float> h(taps > 0 ? taps : 1);
  h[0] = 1.0f;
  for (size_t k = 1; k < h.size(); k++)
    h[k] = 0.3f * g(rng) * std::exp(-static_cast<float>(k) / (h.size() / 4.0f));
  const size_t d = path.delayMs * kRate / 1000;
  Signal out(far.size(), 0.0f);
  for (size_t n = d; n < out.size(); n++) {
    float s = 0;
    for (size_t k = 0; k < h.size() && k + d <= n; k++) s += h[k] * far[n - d - k];
    out[n] = path.gain * s;
  }
  return out;
}

inline Signal Sum(const Signal& a, const Signal& b) {
  Signal out(a);
  for (size_t i = 0; i < out.size() && i < b.size(); i++) out[i] += b[i];
  return out;
}

// Feeds `far` as the played timeline and `mic` as the captured blocks, the
// way the network and sender threads do, and returns the processed blocks.
// Blocks whose index is `missed` - 1 modulo `missed` (0: none) are played
// but never reach the stage, as a block the sender did not see; their output
// stays silent.
inline Signal Process(MicProcessor* p, const Signal& far, const Signal& mic, size_t missed = 0) {
  Signal out(mic.size(), 0.0f);
  uint8_t block[kAudioFrameBytes];
  for (size_t n = 0; n + kBlock <= mic.size(); n += kBlock) {
    const uint32_t tick = kStartTick + static_cast<uint32_t>(n / kBlock) * kBlockMs;
    for (size_t i = 0; i < kBlock; i++) {
      const float v = n + i < far.size() ? far[n + i] : 0.0f;
      const int16_t s =
          static_cast<int16_t>(std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, v))));
      block[2 * i] = static_cast<uint8_t>(s & 0xff);
      block[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xff);
    }
    AddFarEndFrame(p, block, tick);
    if (missed != 0 && n / kBlock % missed == missed - 1) continue;
    for (size_t i = 0; i < kBlock; i++) {
      const int16_t s =
          static_cast<int16_t>(std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, mic[n + i]))));
      block[2 * i] = static_cast<uint8_t>(s & 0xff);
      block[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xff);
    }
    ProcessMicFrame(p, block, tick + kBlockMs);
    for (size_t i = 0; i < kBlock; i++)
      out[n + i] = static_cast<int16_t>(block[2 * i] | (block[2 * i + 1] << 8));
  }
  return out;
}

inline size_t At(double seconds) { return static_cast<size_t>(seconds * kRate); }

inline double Energy(const Signal& s, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to && i < s.size(); i++) e += static_cast<double>(s[i]) * s[i];
  return e / static_cast<double>(to - from) + 1e-9;
}

inline double ReductionDb(const Signal& in, const Signal& out, size_t from, size_t to) {
  return 10 * std::log10(Energy(in, from, to) / Energy(out, from, to));
}

// The speech band above 300 Hz (second-order high-pass), where the stage
// must keep a talker whole; below it the canceller's own DC filter turns
// the phase, which says nothing about lost speech.
inline Signal SpeechBand(const Signal& s) {
  const double w = std::tan(3.14159265358979 * 300.0 / kRate), q = std::sqrt(2.0);
  const double n = 1 / (1 + q * w + w * w);
  const double b0 = n, b1 = -2 * n, b2 = n, a1 = 2 * (w * w - 1) * n, a2 = (1 - q * w + w * w) * n;
  Signal out(s.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t i = 0; i < s.size(); i++) {
    const double y = b0 * s[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1, x1 = s[i], y2 = y1, y1 = y;
    out[i] = static_cast<float>(y);
  }
  return out;
}

// How much of `speech` survives in `out`, dB: the projection of the output
// onto the speech in the speech band, over the 20 ms frames where the
// talker is active, so that residual echo or noise in the output neither
// adds to it nor hides a loss. The output may lag by up to one block (the
// stage's own delay); the best lag counts, and is returned in `lag`.
inline double SpeechGainDb(const Signal& outAll, const Signal& speechAll, size_t from, size_t to,
                           size_t* lag = nullptr) {
  const Signal out = SpeechBand(outAll), speech = SpeechBand(speechAll);
  double best = -100;
  for (size_t shift = 0; shift <= kBlock; shift += 16) {
    double cross = 0, self = 0;
    for (size_t n = from; n + 320 <= to && n + 320 + shift <= out.size(); n += 320) {
      double e = 0;
      for (size_t i = 0; i < 320; i++) e += static_cast<double>(speech[n + i]) * speech[n + i];
      if (e / 320 < 1e5) continue;  // a pause of the talker
      for (size_t i = 0; i < 320; i++) {
        cross += static_cast<double>(out[n + i + shift]) * speech[n + i];
        self += static_cast<double>(speech[n + i]) * speech[n + i];
      }
    }
    const double db = self > 0 && cross > 0 ? 20 * std::log10(cross / self) : -100;
    if (db > best) {
      best = db;
      if (lag != nullptr) *lag = shift;
    }
  }
  return best;
}

}  // namespace orvalen::voice
