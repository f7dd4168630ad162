// The microphone stage and its binding to speexdsp: a far-end timeline that
// places every remote block where it reaches the loudspeaker, an aligner
// that finds the remaining echo delay by correlating the envelopes of that
// timeline and of the microphone, and the library's adaptive echo filter
// and preprocessor (residual echo and noise suppression) on 20 ms frames.
// Not for mixing or playback: the platform mixes the playback devices.
#include "client/mic_processing.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "protocol/call_protocol.h"

namespace orvalen {

namespace {

constexpr uint32_t kSamplesPerMs = kAudioSampleRate / 1000;   // 16
constexpr uint32_t kFrameSamples = kAudioFrameBytes / 2;      // 640
constexpr uint32_t kFrameMs = kFrameSamples / kSamplesPerMs;  // 40
constexpr uint32_t kMaxBridgedMs = 6 * kFrameMs;  // a longer gap is a new stretch of sound
constexpr uint32_t kSpeexFrameSamples = 320;      // 20 ms
constexpr uint32_t kTailSamples = kEchoTailMs * kSamplesPerMs;          // 2560
constexpr uint32_t kEnvelopeSamples = 128;                              // 8 ms a point
constexpr uint32_t kEnvelopeMs = kEnvelopeSamples / kSamplesPerMs;      // 8
constexpr uint32_t kPointsPerFrame = kFrameSamples / kEnvelopeSamples;  // 5
constexpr uint32_t kMaxLagPoints = kEchoSearchMs / kEnvelopeMs;         // 60
constexpr uint32_t kWindowPoints = 200;                                 // 1.6 s correlated
constexpr uint32_t kFirstWindowPoints = 60;                             // 0.48 s: first estimate
constexpr uint32_t kEnvelopeRing = 512;                                 // >= window + lags
constexpr uint32_t kLagsAtOnce = 8;  // lags correlated side by side
constexpr uint32_t kLagGroups = (kMaxLagPoints + kLagsAtOnce) / kLagsAtOnce;  // 0..60: 8
constexpr uint32_t kSafetyMs = 24;  // the filter's reference leads the echo by this much
constexpr uint32_t kWanderMs = 24;  // the echo may wander this much later before the window moves
constexpr float kMinCorrelation = 0.55f;    // weaker peaks are not trusted
constexpr float kMinFarEndLevel = 40.0f;    // mean |sample| of far-end speech worth aligning on
constexpr uint32_t kAgreeingEstimates = 3;  // the same lag this many blocks in a row is applied

static_assert(kFrameSamples % kSpeexFrameSamples == 0, "whole speex frames per block");
static_assert(kFrameSamples % kEnvelopeSamples == 0, "whole envelope points per block");
static_assert(kWindowPoints + kLagGroups * kLagsAtOnce <= kEnvelopeRing, "envelope ring too small");

struct FarEndFrame {
  int32_t used;          // 0: free
  uint32_t startSample;  // timeline position of samples[0] (tick ms x 16, wrapping)
  int16_t samples[kFrameSamples];
};

// Samples after `from` to `to` on the wrapping timeline (negative: before).
int32_t Ahead(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from); }

int16_t Clamp16(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

float Envelope(const int16_t* x) {
  int32_t sum = 0;
  for (uint32_t i = 0; i < kEnvelopeSamples; i++) sum += x[i] < 0 ? -x[i] : x[i];
  return static_cast<float>(sum) / kEnvelopeSamples;
}

}  // namespace

struct MicProcessor {
  std::mutex farLock;                     // guards far and farNext
  FarEndFrame far[kFarEndHistoryFrames];  // network thread writes, sender reads
  uint32_t farNext;                       // next entry to fill, round robin

  // Everything below belongs to the sender thread.
  SpeexEchoState* echo;
  SpeexPreprocessState* preprocess;  // null after a failed restart: pass through
  float micEnvelope[kEnvelopeRing];  // mean |sample| per 8 ms of the microphone
  float farEnvelope[kEnvelopeRing];  // the same of the timeline at the same times
  uint32_t points;                   // envelope points written so far
  uint32_t candidateLag;             // lag in points seen in the last estimates
  uint32_t candidateCount;           // how many estimates in a row agreed on it
  uint32_t foundDelayMs;             // the last delay found, 0 before the first
  uint32_t shiftMs;                  // how far back the filter's reference is read
  uint32_t lastEndMs;                // capture end tick of the block processed last
  int32_t lastEndKnown;              // 0 before the first block
  int16_t micFrame[kFrameSamples];
  int16_t farAligned[kFrameSamples];  // the filter's reference, shifted
  int16_t farNow[kFrameSamples];      // the timeline at the microphone's times
};

namespace {

// Sums every remembered far-end block overlapping [start, start + 640).
void ReadFarEnd(MicProcessor* p, uint32_t start, int16_t* out) {
  int32_t sum[kFrameSamples] = {};
  {
    std::lock_guard<std::mutex> hold(p->farLock);
    for (const FarEndFrame& f : p->far) {
      if (f.used == 0) continue;
      const int32_t offset = Ahead(start, f.startSample);  // where f begins in the target
      if (offset >= static_cast<int32_t>(kFrameSamples) ||
          offset <= -static_cast<int32_t>(kFrameSamples)) {
        continue;
      }
      const uint32_t from = offset > 0 ? static_cast<uint32_t>(offset) : 0;
      const uint32_t to =
          offset > 0 ? kFrameSamples : kFrameSamples - static_cast<uint32_t>(-offset);
      for (uint32_t i = from; i < to; i++) sum[i] += f.samples[i - static_cast<uint32_t>(offset)];
    }
  }
  for (uint32_t i = 0; i < kFrameSamples; i++) out[i] = Clamp16(sum[i]);
}

// The newest envelope points, newest first, out of the rings: the window
// of the microphone and the window plus every lag of the timeline.
struct Windows {
  float mic[kWindowPoints];
  float far[kWindowPoints + kLagGroups * kLagsAtOnce];
};

// Normalised correlations of the microphone's envelope with the
// timeline's `first` .. `first + kLagsAtOnce - 1` points earlier, over the
// newest `window` points, and the timeline's mean level for each. The lags
// share the loops so that their sums run side by side instead of one long
// chain of additions after another; each lag's sums are formed in the same
// order as on their own.
void Correlations(const Windows& w, uint32_t first, uint32_t window, float* correlation,
                  float* farLevel) {
  const float* far = w.far + first;
  float sm = 0, sf[kLagsAtOnce] = {};
  for (uint32_t i = 0; i < window; i++) {
    sm += w.mic[i];
    for (uint32_t k = 0; k < kLagsAtOnce; k++) sf[k] += far[i + k];
  }
  const float mm = sm / window;
  float mf[kLagsAtOnce], cross[kLagsAtOnce] = {}, vf[kLagsAtOnce] = {};
  for (uint32_t k = 0; k < kLagsAtOnce; k++) mf[k] = sf[k] / window;
  float vm = 0;
  for (uint32_t i = 0; i < window; i++) {
    const float m = w.mic[i] - mm;
    vm += m * m;
    for (uint32_t k = 0; k < kLagsAtOnce; k++) {
      const float f = far[i + k] - mf[k];
      cross[k] += m * f;
      vf[k] += f * f;
    }
  }
  for (uint32_t k = 0; k < kLagsAtOnce; k++) {
    farLevel[k] = mf[k];
    correlation[k] = vm <= 0 || vf[k] <= 0 ? 0 : cross[k] / std::sqrt(vm * vf[k]);
  }
}

// Whether an echo `delayMs` after the timeline lies where the filter,
// reading its reference `shiftMs` back, models it well: at least one
// envelope point after the window's start (a reference read too late
// cannot cancel; with no shift nothing earlier is possible), and early in
// the window, so the rest of the filter is left to the room's response.
// An echo deep in the window converges more slowly and leaves more
// residual echo.
bool Covered(uint32_t shiftMs, uint32_t delayMs) {
  if (delayMs < shiftMs) return false;
  const uint32_t into = delayMs - shiftMs;
  return (shiftMs == 0 || into >= kEnvelopeMs) && into <= kSafetyMs + kWanderMs;
}

// Looks for the echo delay once per block. A delay found by several
// agreeing estimates that the filter's window does not cover moves the
// window (the reference is read earlier) and restarts the filter, whose
// taps describe the old alignment; small wanderings inside the window are
// left to the filter.
void UpdateAlignment(MicProcessor* p) {
  for (uint32_t i = 0; i < kPointsPerFrame; i++) {
    const uint32_t at = (p->points + i) % kEnvelopeRing;
    p->micEnvelope[at] = Envelope(p->micFrame + i * kEnvelopeSamples);
    p->farEnvelope[at] = Envelope(p->farNow + i * kEnvelopeSamples);
  }
  p->points += kPointsPerFrame;
  if (p->points < kFirstWindowPoints + kMaxLagPoints) return;
  const uint32_t window = std::min(p->points - kMaxLagPoints, kWindowPoints);
  float best = 0, level = 0;
  uint32_t bestLag = 0;
  Windows w;
  const uint32_t last = p->points - 1;
  for (uint32_t i = 0; i < window; i++) w.mic[i] = p->micEnvelope[(last - i) % kEnvelopeRing];
  for (uint32_t i = 0; i < window + kLagGroups * kLagsAtOnce; i++) {
    w.far[i] = p->farEnvelope[(last - i) % kEnvelopeRing];
  }
  for (uint32_t first = 0; first <= kMaxLagPoints; first += kLagsAtOnce) {
    float c[kLagsAtOnce], farLevel[kLagsAtOnce];
    Correlations(w, first, window, c, farLevel);
    for (uint32_t k = 0; k < kLagsAtOnce && first + k <= kMaxLagPoints; k++) {
      if (c[k] > best) {
        best = c[k];
        bestLag = first + k;
        level = farLevel[k];
      }
    }
  }
  if (best < kMinCorrelation || level < kMinFarEndLevel) return;
  const uint32_t diff =
      bestLag > p->candidateLag ? bestLag - p->candidateLag : p->candidateLag - bestLag;
  p->candidateCount = diff <= 1 ? p->candidateCount + 1 : 1;
  p->candidateLag = bestLag;
  if (p->candidateCount < kAgreeingEstimates) return;
  const uint32_t delayMs = bestLag * kEnvelopeMs;
  p->foundDelayMs = delayMs;
  if (Covered(p->shiftMs, delayMs)) return;
  p->shiftMs = delayMs > kSafetyMs ? delayMs - kSafetyMs : 0;
  speex_echo_state_reset(p->echo);
}

// Blocks the sender never saw (a device delivers only the newest of several
// that completed between two reads): the filter's history of the far end
// must stay contiguous, or it models the next blocks' echo from the wrong
// stretch of far end and unlearns the room. Each missed block runs through
// the aligner and the filter with a silent microphone, its output unused.
void BridgeMissedFrames(MicProcessor* p, uint32_t captureEndMs) {
  if (p->lastEndKnown == 0) return;
  const uint32_t gapMs = captureEndMs - p->lastEndMs;
  if (gapMs < kFrameMs + kFrameMs / 2 || gapMs > kMaxBridgedMs) return;
  const uint32_t missed = (gapMs + kFrameMs / 2) / kFrameMs - 1;
  int16_t out[kSpeexFrameSamples];
  for (uint32_t m = 1; m <= missed; m++) {
    const uint32_t start = (p->lastEndMs + m * kFrameMs) * kSamplesPerMs - kFrameSamples;
    std::memset(p->micFrame, 0, sizeof p->micFrame);
    ReadFarEnd(p, start, p->farNow);
    UpdateAlignment(p);
    ReadFarEnd(p, start - p->shiftMs * kSamplesPerMs, p->farAligned);
    for (uint32_t at = 0; at < kFrameSamples; at += kSpeexFrameSamples) {
      speex_echo_cancellation(p->echo, p->micFrame + at, p->farAligned + at, out);
    }
  }
}

[[nodiscard]] SpeexPreprocessState* OpenPreprocessor(SpeexEchoState* echo) {
  SpeexPreprocessState* pre = speex_preprocess_state_init(kSpeexFrameSamples, kAudioSampleRate);
  if (pre == nullptr) return nullptr;
  int32_t on = 1, suppress = kNoiseSuppressDb;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  int32_t echoSuppress = kEchoSuppressDb, echoSuppressActive = kEchoSuppressActiveDb;
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &echoSuppress);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &echoSuppressActive);
  return pre;
}

}  // namespace

MicProcessor* OpenMicProcessor() {
  MicProcessor* p = new (std::nothrow) MicProcessor();
  if (p == nullptr) return nullptr;
  p->echo = speex_echo_state_init(kSpeexFrameSamples, kTailSamples);
  if (p->echo != nullptr) {
    int32_t rate = kAudioSampleRate;
    speex_echo_ctl(p->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    p->preprocess = OpenPreprocessor(p->echo);
  }
  if (p->echo == nullptr || p->preprocess == nullptr) {
    CloseMicProcessor(p);
    return nullptr;
  }
  return p;
}

void CloseMicProcessor(MicProcessor* p) {
  if (p == nullptr) return;
  if (p->preprocess != nullptr) speex_preprocess_state_destroy(p->preprocess);
  if (p->echo != nullptr) speex_echo_state_destroy(p->echo);
  delete p;
}

int32_t RestartMicProcessor(MicProcessor* p) {
  {
    std::lock_guard<std::mutex> hold(p->farLock);
    for (FarEndFrame& f : p->far) f.used = 0;
    p->farNext = 0;
  }
  speex_echo_state_reset(p->echo);
  // The preprocessor has no reset of its noise estimate: make it anew.
  if (p->preprocess != nullptr) speex_preprocess_state_destroy(p->preprocess);
  p->preprocess = OpenPreprocessor(p->echo);
  p->points = 0;
  p->candidateLag = 0;
  p->candidateCount = 0;
  p->foundDelayMs = 0;
  p->shiftMs = 0;
  p->lastEndKnown = 0;
  return p->preprocess != nullptr ? 1 : 0;
}

void AddFarEndFrame(MicProcessor* p, const uint8_t* frame, uint32_t playStartMs) {
  std::lock_guard<std::mutex> hold(p->farLock);
  FarEndFrame& f = p->far[p->farNext];
  p->farNext = (p->farNext + 1) % kFarEndHistoryFrames;
  f.used = 1;
  f.startSample = playStartMs * kSamplesPerMs;
  for (uint32_t i = 0; i < kFrameSamples; i++) {
    f.samples[i] = static_cast<int16_t>(frame[2 * i] | (frame[2 * i + 1] << 8));
  }
}

void ProcessMicFrame(MicProcessor* p, uint8_t* frame, uint32_t captureEndMs) {
  if (p->preprocess == nullptr) return;
  BridgeMissedFrames(p, captureEndMs);
  p->lastEndMs = captureEndMs;
  p->lastEndKnown = 1;
  for (uint32_t i = 0; i < kFrameSamples; i++) {
    p->micFrame[i] = static_cast<int16_t>(frame[2 * i] | (frame[2 * i + 1] << 8));
  }
  const uint32_t start = captureEndMs * kSamplesPerMs - kFrameSamples;
  ReadFarEnd(p, start, p->farNow);
  UpdateAlignment(p);
  ReadFarEnd(p, start - p->shiftMs * kSamplesPerMs, p->farAligned);
  int16_t out[kSpeexFrameSamples];
  for (uint32_t at = 0; at < kFrameSamples; at += kSpeexFrameSamples) {
    speex_echo_cancellation(p->echo, p->micFrame + at, p->farAligned + at, out);
    speex_preprocess_run(p->preprocess, out);
    for (uint32_t i = 0; i < kSpeexFrameSamples; i++) {
      const uint16_t v = static_cast<uint16_t>(out[i]);
      frame[2 * (at + i)] = static_cast<uint8_t>(v & 0xff);
      frame[2 * (at + i) + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

MicProcessor* SharedMicProcessor() {
  static MicProcessor* const shared = OpenMicProcessor();  // never freed, like CallState
  return shared;
}

uint32_t MicProcessorEchoDelayMs(const MicProcessor* p) { return p->foundDelayMs; }

}  // namespace orvalen
