// Microphone and speakers on the desktop's sound server (PulseAudio, or
// PipeWire through its PulseAudio interface) through libpulse's
// asynchronous API: one connection and one event-loop thread for the whole
// process carry the microphone and every speaker, so a call costs about one
// wake-up per 20-ms period per stream instead of a pipeline's threads per
// stream. The six-block ring rules are audio_ring's; this file feeds the
// capture ring from the loop thread and tells the playback ring what the
// server still holds.
//
// Threads: the loop thread runs libpulse's callbacks with the loop's lock
// held; a device's owner (sender or network thread) takes that lock only to
// write a block, open or close. Nothing calls back into the owner: capture
// is pulled by ReadCapturedFrame. Every step is bounded: an open waits at
// most kDeviceStepLimitMs for the server, a close never waits for it.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/ticks.h"
#include "client/audio_device.h"
#include "client/audio_ring.h"

namespace orvalen {

namespace {

// Longest wait of an open for the server (connection and stream). A healthy
// server answers in milliseconds; one that accepts and never answers would
// otherwise hold the opener without a limit.
constexpr uint32_t kDeviceStepLimitMs = 3000;
constexpr uint32_t kBlockBytes = static_cast<uint32_t>(kAudioFrameBytes);
constexpr uint32_t kPeriodBytes = kBlockBytes / 2;  // 20 ms: the server's period for us

// Playback buffering in the server. With latency adjustment the server
// splits tlength into its device buffer, (tlength - 2 minreq) / 2 = 20 ms,
// and the stream's queue; it asks for data once per block (minreq). A
// stream starts playing at its first block (prebuf) and never holds more
// than six (maxlength), which the ring enforces first.
constexpr uint32_t kPlaybackTargetBytes = 3 * kBlockBytes;  // 120 ms
constexpr uint32_t kPlaybackRequestBytes = kBlockBytes;     // 40 ms
constexpr uint32_t kPlaybackLimitBytes = kAudioRingBlocks * kBlockBytes;
constexpr int32_t kServerHeldBlocks = 1;  // the device buffer, counted as waiting

constexpr int32_t kStreamPending = 0;
constexpr int32_t kStreamReady = 1;
constexpr int32_t kStreamFailed = 2;

// The process's one connection. The loop and context are touched only with
// the loop's lock held (or before the loop runs).
struct PulseLink {
  std::once_flag started;
  pa_threaded_mainloop* loop = nullptr;  // null when it could not be started
  pa_context* context = nullptr;         // under the loop lock; replaced once it failed
  uint64_t contextSince = 0;             // under the loop lock; 64-bit ms tick of its connect
  // Waiters for the server (an open) sleep here, not on the loop's lock:
  // the callbacks notify after every state change.
  std::mutex waitLock;
  std::condition_variable changed;
  // The current context's pa_context_state_t, for waiters without the lock.
  std::atomic<int32_t> contextState{PA_CONTEXT_UNCONNECTED};
};

// Allocated once and never freed: the loop thread runs until the process ends.
PulseLink* const gPulse = new PulseLink;

}  // namespace

struct AudioDevice {
  pa_stream* stream;                // under the loop lock; null once closed
  int32_t capture;                  // 1 = capture device, 0 = playback device
  std::atomic<int32_t> state;       // kStream*, set on the loop thread
  std::atomic<int32_t> lost;        // 1 once a ready stream failed (server gone, device removed)
  std::mutex ringLock;              // capture: the ring between the loop thread and the owner
  AudioRing ring;                   // capture: under ringLock; playback: the owner's
  uint8_t piece[kAudioFrameBytes];  // capture, loop thread: the block being put together
  uint32_t pieceBytes;              // capture, loop thread: bytes in `piece`
  uint64_t playedOutAt;  // playback, owner: 64-bit ms tick when what was written runs out
};

namespace {

void Notify() {
  std::lock_guard<std::mutex> hold(gPulse->waitLock);
  gPulse->changed.notify_all();
}

// Waits without the loop lock until `ready` holds or the 64-bit tick
// `deadline` passes. Returns ready().
template <typename Ready>
bool WaitFor(uint64_t deadline, Ready ready) {
  std::unique_lock<std::mutex> hold(gPulse->waitLock);
  for (;;) {
    if (ready()) return true;
    const uint64_t now = TickCount64();
    if (now >= deadline) return false;
    gPulse->changed.wait_for(hold, std::chrono::milliseconds(deadline - now));
  }
}

// Loop thread; only the current context has this callback.
void OnContextState(pa_context* context, void*) {
  gPulse->contextState.store(pa_context_get_state(context));
  Notify();
}

void OnStreamState(pa_stream* stream, void* data) {
  auto* device = static_cast<AudioDevice*>(data);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      device->state.store(kStreamReady);
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      if (device->state.exchange(kStreamFailed) == kStreamReady) device->lost.store(1);
      break;
    default:
      break;
  }
  Notify();
}

// Loop thread: moves what the server recorded into the ring, in blocks.
void OnCaptured(pa_stream* stream, size_t, void* data) {
  auto* device = static_cast<AudioDevice*>(data);
  const void* bytes = nullptr;
  size_t length = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &length) == 0) {
    if (length == 0) return;  // nothing after all
    // A hole (bytes == null) is lost audio: the block being put together
    // would straddle it, so it starts afresh.
    if (bytes == nullptr) device->pieceBytes = 0;
    const auto* from = static_cast<const uint8_t*>(bytes);
    size_t left = bytes != nullptr ? length : 0;
    while (left > 0) {
      const size_t room = kBlockBytes - device->pieceBytes;
      const size_t take = left < room ? left : room;
      std::memcpy(device->piece + device->pieceBytes, from, take);
      device->pieceBytes += static_cast<uint32_t>(take);
      from += take;
      left -= take;
      if (device->pieceBytes == kBlockBytes) {
        std::lock_guard<std::mutex> hold(device->ringLock);
        // A full ring loses the block, as a device without a free buffer.
        (void)RecordCaptureBlock(&device->ring, device->piece, kAudioFrameBytes);
        device->pieceBytes = 0;
      }
    }
    pa_stream_drop(stream);
  }
}

void StartLoop() {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  if (loop == nullptr) return;
  if (pa_threaded_mainloop_start(loop) < 0) {
    pa_threaded_mainloop_free(loop);
    return;
  }
  gPulse->loop = loop;
}

// Loop lock held. A context that is ready or still connecting within its
// limit; a failed one, or one stuck connecting to a server that never
// answers, is dropped and a fresh connection begun. Null when libpulse
// refuses at once.
pa_context* CurrentContext(uint64_t now) {
  pa_context* context = gPulse->context;
  if (context != nullptr) {
    const pa_context_state_t state = pa_context_get_state(context);
    const bool stuck = state != PA_CONTEXT_READY && now - gPulse->contextSince > kDeviceStepLimitMs;
    if (!PA_CONTEXT_IS_GOOD(state) || stuck) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
      gPulse->context = nullptr;
    }
  }
  if (context != nullptr) return context;
  context = pa_context_new(pa_threaded_mainloop_get_api(gPulse->loop), "Orvalen");
  if (context == nullptr) return nullptr;
  pa_context_set_state_callback(context, OnContextState, nullptr);
  // No autospawn: only a server that runs (or PULSE_SERVER names) is used.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_unref(context);
    return nullptr;
  }
  gPulse->context = context;
  gPulse->contextSince = now;
  gPulse->contextState.store(pa_context_get_state(context));
  return context;
}

// Loop lock held: the stream stops at once and is forgotten; no callback
// reaches the device after this.
void DropStream(AudioDevice* device) {
  if (device->stream == nullptr) return;
  pa_stream_set_state_callback(device->stream, nullptr, nullptr);
  pa_stream_set_read_callback(device->stream, nullptr, nullptr);
  pa_stream_disconnect(device->stream);
  pa_stream_unref(device->stream);
  device->stream = nullptr;
}

// Loop lock held: makes and connects the device's stream on `context`.
// Returns 0 when libpulse refuses at once.
int32_t ConnectStream(AudioDevice* device, pa_context* context) {
  const pa_sample_spec format = {PA_SAMPLE_S16LE, static_cast<uint32_t>(kAudioSampleRate), 1};
  device->stream =
      pa_stream_new(context, device->capture ? "Microphone" : "Speaker", &format, nullptr);
  if (device->stream == nullptr) return 0;
  pa_stream_set_state_callback(device->stream, OnStreamState, device);
  pa_buffer_attr attr;
  const pa_stream_flags_t flags = PA_STREAM_ADJUST_LATENCY;
  int result = 0;
  if (device->capture) {
    pa_stream_set_read_callback(device->stream, OnCaptured, device);
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = kPeriodBytes;
    result = pa_stream_connect_record(device->stream, nullptr, &attr, flags);
  } else {
    attr.maxlength = kPlaybackLimitBytes;
    attr.tlength = kPlaybackTargetBytes;
    attr.prebuf = kBlockBytes;
    attr.minreq = kPlaybackRequestBytes;
    attr.fragsize = static_cast<uint32_t>(-1);
    result = pa_stream_connect_playback(device->stream, nullptr, &attr, flags, nullptr, nullptr);
  }
  return result == 0 ? 1 : 0;
}

// Blocks the server still holds for a playback device: what a device
// playing in real time since the first write would still hold, plus its
// own buffer while anything plays.
int32_t BlocksWaiting(const AudioDevice* device, uint64_t now) {
  if (device->playedOutAt <= now) return 0;
  const uint64_t queued = (device->playedOutAt - now + kAudioFrameMs - 1) / kAudioFrameMs;
  const uint64_t waiting = queued + kServerHeldBlocks;
  return waiting > kAudioRingBlocks ? kAudioRingBlocks : static_cast<int32_t>(waiting);
}

}  // namespace

AudioDevice* OpenAudioDevice(int32_t capture) {
  const uint64_t deadline = TickCount64() + kDeviceStepLimitMs;
  std::call_once(gPulse->started, StartLoop);
  if (gPulse->loop == nullptr) return nullptr;
  auto* device = new (std::nothrow) AudioDevice();
  if (device == nullptr) return nullptr;
  device->capture = capture ? 1 : 0;
  if (capture) {
    StartCaptureRing(&device->ring);
  } else {
    StartPlaybackRing(&device->ring);
  }

  pa_threaded_mainloop_lock(gPulse->loop);
  pa_context* context = CurrentContext(TickCount64());
  if (context != nullptr) pa_context_ref(context);
  pa_threaded_mainloop_unlock(gPulse->loop);
  if (context == nullptr) {
    delete device;
    return nullptr;
  }
  // Until the current connection is up or has failed (or was replaced,
  // which the check under the lock below sees).
  const bool connected = WaitFor(deadline, [] {
    const auto state = static_cast<pa_context_state_t>(gPulse->contextState.load());
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });

  pa_threaded_mainloop_lock(gPulse->loop);
  const bool ready = connected && pa_context_get_state(context) == PA_CONTEXT_READY;
  const int32_t started = ready ? ConnectStream(device, context) : 0;
  pa_context_unref(context);
  pa_threaded_mainloop_unlock(gPulse->loop);

  const bool opened =
      started == 1 &&
      WaitFor(deadline, [device] { return device->state.load() != kStreamPending; }) &&
      device->state.load() == kStreamReady;
  if (!opened) {
    CloseAudioDevice(device);
    return nullptr;
  }
  return device;
}

int32_t ReadCapturedFrame(AudioDevice* device, uint8_t* target) {
  if (device == nullptr || device->capture == 0) return 0;
  std::lock_guard<std::mutex> hold(device->ringLock);
  return TakeCapturedBlock(&device->ring, target);
}

void PlayAudioFrame(AudioDevice* device, const uint8_t* frame) {
  if (device == nullptr || device->capture != 0 || device->lost.load() != 0) return;
  const uint64_t now = TickCount64();
  RetirePlayedBlocks(&device->ring, BlocksWaiting(device, now));
  const uint8_t* block = QueuePlaybackBlock(&device->ring, frame);
  if (block == nullptr) return;  // six wait: dropped
  device->playedOutAt = (device->playedOutAt > now ? device->playedOutAt : now) + kAudioFrameMs;
  pa_threaded_mainloop_lock(gPulse->loop);
  // Copied into the server's shared memory; a failure (a stream that just
  // died) is seen by the state callback.
  if (device->stream != nullptr) {
    (void)pa_stream_write(device->stream, block, kBlockBytes, nullptr, 0, PA_SEEK_RELATIVE);
  }
  pa_threaded_mainloop_unlock(gPulse->loop);
}

int32_t AudioDeviceLost(const AudioDevice* device) {
  return device != nullptr ? device->lost.load() : 0;
}

void CloseAudioDevice(AudioDevice* device) {
  if (device == nullptr) return;
  pa_threaded_mainloop_lock(gPulse->loop);
  DropStream(device);
  pa_threaded_mainloop_unlock(gPulse->loop);
  delete device;
}

}  // namespace orvalen
