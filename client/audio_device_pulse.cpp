// Microphone and speakers on the desktop's sound server (PulseAudio, or
// PipeWire through its PulseAudio interface) through libpulse's
// asynchronous API: one connection and one event-loop thread for the whole
// process carry the microphone and every speaker, so a call costs about one
// wake-up per 20-ms period per stream instead of a pipeline's threads per
// stream. The six-block ring rules are audio_ring's; this file feeds the
// capture ring from the loop thread and tells the playback ring what the
// server still holds.
//
// Threads: the loop thread ("orv-sound", our own around libpulse's plain
// main loop) runs libpulse's callbacks with the loop's lock held; a
// device's owner (sender or network thread) takes that lock only to open or
// close. A played block is handed to the loop thread, which writes it to the
// server: a writer holding the loop's lock would wake the loop thread only
// for it to wait for that lock, two more switches for every block. Nothing
// calls back into the owner: capture is pulled by ReadCapturedFrame. Every
// step is bounded: an open waits at most kDeviceStepLimitMs for the server,
// a close never waits for it.
//
// Wake-ups: what the server sends (capture pieces, which a server may cut
// as small as its own device periods, a few ms; data requests; releases of
// played blocks; timing replies) is read in batches: once a captured block
// is complete, the server's messages wait until shortly before the next one
// is due, and without a microphone until kServerPauseUs after the last
// batch. Nothing of it is urgent: clocks come from the server's own time
// stamps, and the blocks we write leave at once (a write wakes the loop at
// any time). Only an open waiting for the server is served without pause.
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/thread_name.h"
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
// and the stream's queue; it asks for data once per block (minreq). The
// stream never waits for data (prebuf 0): it plays from the connect on, a
// stretch without data as silence, so its clock runs on unbroken and every
// byte position is heard at a known time. Each block is written at its own
// position, right after the one before, or further ahead when it comes
// late (below). The ring keeps at most six blocks waiting; maxlength leaves
// room for the lead on top.
constexpr uint32_t kPlaybackTargetBytes = 3 * kBlockBytes;  // 120 ms
constexpr uint32_t kPlaybackRequestBytes = kBlockBytes;     // 40 ms
constexpr uint32_t kPlaybackLimitBytes = (kAudioRingBlocks + 2) * kBlockBytes;
// The server reads a stream up to the device's buffer ahead of what is
// heard: the sink latency it configured for the stream (20 ms above), or
// more when a timing report showed more. A block written within that (plus
// the way to the server) loses its beginning, and the echo canceller would
// be told of sound that was never heard: a block that would start there
// goes kPlaybackMarginUs beyond it instead, and so does the first block.
// The margin is the jitter of arriving blocks absorbed without a gap.
constexpr int64_t kPlaybackTransportUs = 2000;
constexpr int64_t kPlaybackMarginUs = 5000;
constexpr int64_t kDeviceBufferUs = 20000;  // until the first report
// Stream positions of blocks stay on whole milliseconds from byte 0: the
// echo canceller gets each block's time as a millisecond tick, and a block
// off the grid would be placed up to a millisecond wrong against the others.
constexpr int64_t kBytesPerMs = 2 * static_cast<int64_t>(kAudioSampleRate) / 1000;  // 32

// A stream's clock (when its byte 0 was recorded or is heard) comes from
// the server's own timing reports. One report is good to a millisecond or
// two, and the reports drift from the sample counts by a few hundred ppm
// (seen on the test servers, the same for a recording and a playback
// stream's audio), so the clock the echo canceller gets is the median of
// the first reports and stays: the device's sample counts carry the time
// from there, exactly, and a recording and a playback stream of the same
// device keep their distance. Only a jump (the device changed or
// restarted: a report far from the smoothed ones, that several reports in
// a row agree on) moves it. Where the stream is heard now, for placing
// blocks and counting what waits, is taken from the newest report.
constexpr int32_t kClockFirstReports = 5;
constexpr int64_t kClockJumpUs = 20000;
constexpr int64_t kClockAgreeUs = 4000;
constexpr int32_t kClockPersist = 3;
constexpr int64_t kClockSmoothing = 8;  // a report moves the smoothed clock by 1/8 of its offset
constexpr int64_t kBytesPerSecond = 2 * static_cast<int64_t>(kAudioSampleRate);

// Batching what the server sends (see the top): with a microphone, its
// messages are read again kServeEarlyUs before the next captured block is
// due (a block later than the one just completed), so the block is taken as
// soon as it is complete; without, kServerPauseUs after the last batch.
constexpr int64_t kBlockUs = 1000 * static_cast<int64_t>(kAudioFrameMs);
constexpr int64_t kServeEarlyUs = 4000;
constexpr int64_t kServerPauseUs = 40000;

// Played blocks handed to the loop thread and not yet written: enough for
// every ring of four playback devices at once.
constexpr int32_t kPendingWrites = 4 * kAudioRingBlocks;

constexpr int32_t kStreamPending = 0;
constexpr int32_t kStreamReady = 1;
constexpr int32_t kStreamFailed = 2;

struct PendingWrite {
  AudioDevice* device;  // null: the device closed since (or the entry is free)
  int64_t at;           // stream position, bytes
  uint8_t block[kAudioFrameBytes];
};

// The process's one connection. The loop and context are touched only with
// the loop's lock held (or before the loop runs).
struct PulseLink {
  std::once_flag started;
  pa_mainloop* loop = nullptr;  // null when it could not be started
  // Held by the loop thread except while it waits in poll, and by a
  // device's owner for its short steps.
  std::mutex loopLock;
  pa_context* context = nullptr;  // under the loop lock; replaced once it failed
  uint64_t contextSince = 0;      // under the loop lock; 64-bit ms tick of its connect
  // Under the loop lock: capture streams connected, and the tick (us) from
  // which the server's messages are read again (see the top).
  int32_t captureStreams = 0;
  int64_t serveAtUs = 0;
  // Opens waiting for the server's answers: while there are any, its
  // messages are read at once.
  std::atomic<int32_t> waiters{0};
  // Played blocks for the loop thread to write, oldest first (see
  // PlayAudioFrame). Taken by the loop thread with the loop lock held, so a
  // close (which holds it too) can forget its device's entries.
  std::mutex pendingLock;
  PendingWrite pending[kPendingWrites];  // under pendingLock
  std::atomic<int32_t> pendingCount{0};  // entries in use; written under pendingLock
  // Waiters for the server (an open) sleep here, not on the loop's lock:
  // the callbacks notify after every state change.
  std::mutex waitLock;
  std::condition_variable changed;
  // The current context's pa_context_state_t, for waiters without the lock.
  std::atomic<int32_t> contextState{PA_CONTEXT_UNCONNECTED};
};

// Allocated once and never freed: the loop thread runs until the process ends.
PulseLink* const gPulse = new PulseLink;

// The wall clock, in which the server's timing reports are stamped.
int64_t WallUs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t BytesToUs(int64_t bytes) { return bytes * 1000000 / kBytesPerSecond; }
int64_t UsToBytes(int64_t us) { return us * kBytesPerSecond / 1000000; }

// Where byte 0 of a stream lies on the tick clock, in microseconds. Written
// by the loop thread at each timing report, read by the device's owner.
struct StreamClock {
  std::atomic<int64_t> originUs{0};     // for the ticks handed out
  std::atomic<int64_t> latestUs{0};     // the newest report
  std::atomic<int32_t> known{0};        // 0 until the first report
  int64_t first[kClockFirstReports]{};  // loop thread: the first reports
  int32_t reports = 0;                  // loop thread: reports so far (up to the first ones)
  int64_t smoothedUs = 0;               // loop thread: the reports, smoothed
  int64_t candidateUs = 0;              // loop thread: the last report beyond a jump
  int32_t outside = 0;                  // loop thread: such reports in a row that agree
};

// Loop thread: one report of where byte 0 lies.
void MeasureClock(StreamClock* clock, int64_t reportUs) {
  clock->latestUs.store(reportUs);
  // The first report serves at once (an open waits for it); the median of
  // the first few, which come within about 150 ms, replaces it once.
  if (clock->reports < kClockFirstReports) {
    clock->first[clock->reports++] = reportUs;
    if (clock->reports == 1) {
      clock->smoothedUs = reportUs;
    } else if (clock->reports == kClockFirstReports) {
      int64_t sorted[kClockFirstReports];
      std::copy(std::begin(clock->first), std::end(clock->first), std::begin(sorted));
      std::nth_element(std::begin(sorted), sorted + kClockFirstReports / 2, std::end(sorted));
      clock->smoothedUs = sorted[kClockFirstReports / 2];
    } else {
      return;
    }
    clock->originUs.store(clock->smoothedUs);
    clock->known.store(1);
    return;
  }
  const int64_t off = reportUs - clock->smoothedUs;
  if (off <= kClockJumpUs && off >= -kClockJumpUs) {
    clock->smoothedUs += off / kClockSmoothing;
    clock->outside = 0;
    return;
  }
  const int64_t fromCandidate = reportUs - clock->candidateUs;
  const bool agrees =
      clock->outside > 0 && fromCandidate <= kClockAgreeUs && fromCandidate >= -kClockAgreeUs;
  clock->outside = agrees ? clock->outside + 1 : 1;
  clock->candidateUs = reportUs;
  if (clock->outside >= kClockPersist) {
    clock->originUs.store(clock->originUs.load() + off);
    clock->smoothedUs = reportUs;
    clock->outside = 0;
  }
}

// The 32-bit ms tick of stream byte `bytes`.
uint32_t ClockTick(int64_t originUs, int64_t bytes) {
  const int64_t us = originUs + BytesToUs(bytes);
  return static_cast<uint32_t>(static_cast<uint64_t>(us / 1000));
}

}  // namespace

struct AudioDevice {
  pa_stream* stream;                // under the loop lock; null once closed
  int32_t capture;                  // 1 = capture device, 0 = playback device
  std::atomic<int32_t> state;       // kStream*, set on the loop thread
  std::atomic<int32_t> lost;        // 1 once a ready stream failed (server gone, device removed)
  mutable std::mutex ringLock;      // capture: the ring between the loop thread and the owner
  AudioRing ring;                   // capture: under ringLock; playback: the owner's
  uint8_t piece[kAudioFrameBytes];  // capture, loop thread: the block being put together
  uint32_t pieceBytes;              // capture, loop thread: bytes in `piece`
  // Capture, under ringLock: 32-bit ms tick of the last sample of each ring
  // block (by block index) and whether the server's timing gave it; and the
  // same for the block ReadCapturedFrame delivered last.
  uint32_t blockEndMs[kAudioRingBlocks];
  int32_t blockTimed[kAudioRingBlocks];
  uint32_t deliveredEndMs;
  int32_t deliveredTimed;
  // The stream's clock, from the server's timing reports (loop thread).
  StreamClock clock;
  // Capture, loop thread: bytes read so far, holes included.
  int64_t streamBytes;
  // Playback, owner: where the next block is written (bytes from the
  // stream's start; the stream plays silence where nothing was written),
  // where each ring block ends (by block index), and when the block the
  // last PlayAudioFrame wrote is heard.
  int64_t writeAt;
  int64_t blockEnd[kAudioRingBlocks];
  uint32_t playStartMs;
  int32_t playQueued;                  // 1 when the last PlayAudioFrame wrote its block
  int64_t guessedOriginUs;             // the clock before the first timing report, 0 unset
  std::atomic<int64_t> sinkLatencyUs;  // playback, loop thread: the device buffer reported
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

// Loop thread: a timing report arrived. It gives the stream's position at
// the server's wall-clock stamp: for playback the byte being heard (what the
// server read minus what the device still holds), for capture the byte being
// recorded (what the server queued plus what the device holds, minus the
// sink's buffer when the source is a sink's monitor). A playback stream is
// only timed while it plays.
void OnTiming(pa_stream* stream, void* data) {
  auto* device = static_cast<AudioDevice*>(data);
  const pa_timing_info* t = pa_stream_get_timing_info(stream);
  if (t == nullptr) return;
  int64_t positionUs = 0;
  if (device->capture) {
    if (t->write_index_corrupt) return;
    positionUs = BytesToUs(t->write_index) + static_cast<int64_t>(t->source_usec) -
                 static_cast<int64_t>(t->sink_usec);
  } else {
    if (t->read_index_corrupt || t->playing == 0) return;
    positionUs = BytesToUs(t->read_index) - static_cast<int64_t>(t->sink_usec);
  }
  const int64_t stampUs =
      static_cast<int64_t>(t->timestamp.tv_sec) * 1000000 + t->timestamp.tv_usec;
  const int64_t stampTickUs = stampUs - WallUs() + TickCountUs();
  if (!device->capture) {
    const auto buffer = static_cast<int64_t>(std::max(t->sink_usec, t->configured_sink_usec));
    if (buffer > device->sinkLatencyUs.load()) device->sinkLatencyUs.store(buffer);
  }
  MeasureClock(&device->clock, stampTickUs - positionUs);
  Notify();
}

// Loop thread: moves what the server recorded into the ring, in blocks,
// each with the tick its last sample was recorded at.
void OnCaptured(pa_stream* stream, size_t, void* data) {
  auto* device = static_cast<AudioDevice*>(data);
  const void* bytes = nullptr;
  size_t length = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &length) == 0) {
    if (length == 0) return;  // nothing after all
    // Blocks lie on whole blocks of the stream position (so on the
    // millisecond grid). A hole (bytes == null) is lost audio: the block
    // being put together would straddle it, so the bytes up to the next
    // block boundary are skipped.
    const auto* from = static_cast<const uint8_t*>(bytes);
    int64_t at = device->streamBytes;
    const int64_t end = at + static_cast<int64_t>(length);
    if (bytes == nullptr) device->pieceBytes = 0;
    while (bytes != nullptr && at < end) {
      const int64_t offset = at % kBlockBytes;
      const int64_t take = std::min<int64_t>(end - at, kBlockBytes - offset);
      // A piece begun after a hole waits for the next block boundary.
      if (device->pieceBytes == static_cast<uint32_t>(offset)) {
        std::memcpy(device->piece + offset, from, static_cast<size_t>(take));
        device->pieceBytes += static_cast<uint32_t>(take);
      }
      from += take;
      at += take;
      if (at % kBlockBytes != 0) continue;
      if (device->pieceBytes == kBlockBytes) {
        std::lock_guard<std::mutex> hold(device->ringLock);
        const int32_t index = device->ring.device;
        // A full ring loses the block, as a device without a free buffer.
        if (RecordCaptureBlock(&device->ring, device->piece, kAudioFrameBytes) != 0) {
          device->blockTimed[index] = device->clock.known.load();
          device->blockEndMs[index] = ClockTick(device->clock.originUs.load(), at);
        }
        gPulse->serveAtUs = TickCountUs() + kBlockUs - kServeEarlyUs;
      }
      device->pieceBytes = 0;
    }
    device->streamBytes += static_cast<int64_t>(length);
    pa_stream_drop(stream);
  }
}

// Loop thread, entered and left with the loop lock held: libpulse's wait
// for its descriptors (the first is the loop's own wake-up pipe, the others
// the server's), let go of the lock meanwhile. While the server's messages
// wait (see the top), only the wake-up pipe and libpulse's timers end the
// wait; then what the server sent meanwhile is taken in one pass. Blocks
// handed over before the wait (whose wake-up the loop may have cleared
// already) end it at once.
int PollServer(pollfd* fds, unsigned long count, int timeoutMs, void*) {
  const int64_t nowUs = TickCountUs();
  const int64_t serveAtUs = gPulse->serveAtUs;
  if (gPulse->pendingCount.load() != 0) timeoutMs = 0;
  const bool hold = count > 1 && timeoutMs != 0 && serveAtUs > nowUs && gPulse->waiters.load() == 0;
  gPulse->loopLock.unlock();
  int result = 0;
  if (hold) {
    const auto holdMs = static_cast<int>((serveAtUs - nowUs + 999) / 1000);
    const bool timerFirst = timeoutMs >= 0 && timeoutMs < holdMs;
    result = poll(fds, 1, timerFirst ? timeoutMs : holdMs);
    if (result == 0 && !timerFirst) {
      result = poll(fds, count, 0);
    } else {
      for (unsigned long i = 1; i < count; ++i) fds[i].revents = 0;
    }
  } else {
    result = poll(fds, count, timeoutMs);
  }
  gPulse->loopLock.lock();
  bool served = false;
  for (unsigned long i = 1; i < count && result > 0; ++i) served = served || fds[i].revents != 0;
  if (served && gPulse->captureStreams == 0) gPulse->serveAtUs = TickCountUs() + kServerPauseUs;
  return result;
}

// Loop thread, loop lock held: writes the blocks the owners handed over,
// in order. libpulse sends them to the server in the next pass of the loop,
// which does not wait.
void WritePending() {
  if (gPulse->pendingCount.load() == 0) return;
  std::lock_guard<std::mutex> hold(gPulse->pendingLock);
  const int32_t count = gPulse->pendingCount.load();
  for (int32_t i = 0; i < count; ++i) {
    PendingWrite& w = gPulse->pending[i];
    // A failure (a stream that just died) is seen by the state callback.
    if (w.device != nullptr && w.device->stream != nullptr) {
      (void)pa_stream_write(w.device->stream, w.block, kBlockBytes, nullptr, w.at,
                            PA_SEEK_ABSOLUTE);
    }
    w.device = nullptr;
  }
  gPulse->pendingCount.store(0);
}

// The loop thread: runs until the process ends. A failed wait (poll
// itself failing) is tried again after a pause rather than in a spin.
void RunLoop(pa_mainloop* loop) {
  NameCurrentThread("orv-sound");
  std::unique_lock<std::mutex> hold(gPulse->loopLock);
  for (;;) {
    const int result = pa_mainloop_iterate(loop, 1, nullptr);
    WritePending();
    if (result >= 0) continue;
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    hold.lock();
  }
}

void StartLoop() {
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return;
  pa_mainloop_set_poll_func(loop, PollServer, nullptr);
  try {
    std::thread(RunLoop, loop).detach();
  } catch (const std::system_error&) {
    pa_mainloop_free(loop);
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
  context = pa_context_new(pa_mainloop_get_api(gPulse->loop), "Orvalen");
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
  gPulse->captureStreams -= device->capture;
  pa_stream_set_state_callback(device->stream, nullptr, nullptr);
  pa_stream_set_read_callback(device->stream, nullptr, nullptr);
  pa_stream_set_latency_update_callback(device->stream, nullptr, nullptr);
  pa_stream_disconnect(device->stream);
  pa_stream_unref(device->stream);
  device->stream = nullptr;
  std::lock_guard<std::mutex> hold(gPulse->pendingLock);
  for (PendingWrite& w : gPulse->pending) {
    if (w.device == device) w.device = nullptr;
  }
}

// Loop lock held: makes and connects the device's stream on `context`.
// Returns 0 when libpulse refuses at once.
int32_t ConnectStream(AudioDevice* device, pa_context* context) {
  const pa_sample_spec format = {PA_SAMPLE_S16LE, static_cast<uint32_t>(kAudioSampleRate), 1};
  device->stream =
      pa_stream_new(context, device->capture ? "Microphone" : "Speaker", &format, nullptr);
  if (device->stream == nullptr) return 0;
  gPulse->captureStreams += device->capture;
  pa_stream_set_state_callback(device->stream, OnStreamState, device);
  pa_stream_set_latency_update_callback(device->stream, OnTiming, device);
  pa_buffer_attr attr;
  // Both directions get the server's timing reports on their own.
  const pa_stream_flags_t flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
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
    attr.prebuf = 0;
    attr.minreq = kPlaybackRequestBytes;
    attr.fragsize = static_cast<uint32_t>(-1);
    result = pa_stream_connect_playback(device->stream, nullptr, &attr, flags, nullptr, nullptr);
  }
  return result == 0 ? 1 : 0;
}

// Owner: the blocks a playback device still holds, oldest first, that
// are not yet heard completely at stream position `heard` (bytes).
int32_t BlocksWaiting(const AudioDevice* device, int64_t heard) {
  int32_t waiting = 0;
  for (int32_t i = 0; i < kAudioRingBlocks; ++i) {
    const bool queued = device->ring.state[i] == kAudioBlockQueued;
    waiting += queued && device->blockEnd[i] > heard;
  }
  return waiting;
}

// Connects a new device's stream, waiting for the server until `deadline`
// (64-bit ms tick). Null with nothing left open when that fails.
AudioDevice* OpenWithServer(int32_t capture, uint64_t deadline) {
  auto* device = new (std::nothrow) AudioDevice();
  if (device == nullptr) return nullptr;
  device->capture = capture ? 1 : 0;
  if (capture) {
    StartCaptureRing(&device->ring);
  } else {
    StartPlaybackRing(&device->ring);
  }

  pa_context* context = nullptr;
  {
    std::lock_guard<std::mutex> hold(gPulse->loopLock);
    context = CurrentContext(TickCount64());
    if (context != nullptr) pa_context_ref(context);
  }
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

  int32_t started = 0;
  {
    std::lock_guard<std::mutex> hold(gPulse->loopLock);
    const bool ready = connected && pa_context_get_state(context) == PA_CONTEXT_READY;
    started = ready ? ConnectStream(device, context) : 0;
    pa_context_unref(context);
  }

  const bool opened =
      started == 1 &&
      WaitFor(deadline, [device] { return device->state.load() != kStreamPending; }) &&
      device->state.load() == kStreamReady;
  // The first timing report normally follows within milliseconds; a
  // device without one yet works on and is timed from its owner's tick.
  if (opened) (void)WaitFor(deadline, [device] { return device->clock.known.load() != 0; });
  if (!opened) {
    CloseAudioDevice(device);
    return nullptr;
  }
  return device;
}

}  // namespace

AudioDevice* OpenAudioDevice(int32_t capture) {
  const uint64_t deadline = TickCount64() + kDeviceStepLimitMs;
  std::call_once(gPulse->started, StartLoop);
  if (gPulse->loop == nullptr) return nullptr;
  // The server's answers are read at once while this open waits; the wake
  // ends a pause the loop is in.
  gPulse->waiters.fetch_add(1);
  pa_mainloop_wakeup(gPulse->loop);
  AudioDevice* device = OpenWithServer(capture, deadline);
  gPulse->waiters.fetch_sub(1);
  return device;
}

int32_t ReadCapturedFrame(AudioDevice* device, uint8_t* target) {
  if (device == nullptr || device->capture == 0) return 0;
  std::lock_guard<std::mutex> hold(device->ringLock);
  // The block delivered is the newest full one completed (ring order).
  int32_t newest = -1;
  for (int32_t i = device->ring.next, round = 0; round < kAudioRingBlocks;
       ++round, i = (i + 1) % kAudioRingBlocks) {
    if (device->ring.state[i] != kAudioBlockDone) break;
    if (device->ring.recorded[i] == kAudioFrameBytes) newest = i;
  }
  if (TakeCapturedBlock(&device->ring, target) == 0) return 0;
  if (newest >= 0) {
    device->deliveredEndMs = device->blockEndMs[newest];
    device->deliveredTimed = device->blockTimed[newest];
  }
  return 1;
}

int32_t AudioDeviceCaptureEndMs(const AudioDevice* device, uint32_t* tick) {
  if (device == nullptr || device->capture == 0) return 0;
  std::lock_guard<std::mutex> hold(device->ringLock);
  if (device->deliveredTimed == 0) return 0;
  *tick = device->deliveredEndMs;
  return 1;
}

void PlayAudioFrame(AudioDevice* device, const uint8_t* frame) {
  if (device == nullptr || device->capture != 0 || device->lost.load() != 0) return;
  device->playQueued = 0;
  const int64_t nowUs = TickCountUs();
  // Without a timing report yet, the stream is taken to be heard from the
  // first write on, the device buffer and the margin later.
  if (device->clock.known.load() == 0 && device->guessedOriginUs == 0) {
    device->guessedOriginUs = nowUs + kDeviceBufferUs + kPlaybackMarginUs;
  }
  const bool known = device->clock.known.load() != 0;
  const int64_t originUs = known ? device->clock.originUs.load() : device->guessedOriginUs;
  const int64_t latestUs = known ? device->clock.latestUs.load() : device->guessedOriginUs;
  const int64_t heard = UsToBytes(nowUs - latestUs);
  RetirePlayedBlocks(&device->ring, BlocksWaiting(device, heard));
  const int32_t index = device->ring.next;
  const uint8_t* block = QueuePlaybackBlock(&device->ring, frame);
  if (block == nullptr) return;  // six wait: dropped
  // A block that would come too late for its place after the one before
  // (or the first one) goes the device buffer and the margin ahead of what
  // is heard; the stream plays silence up to it.
  const int64_t bufferUs = known ? device->sinkLatencyUs.load() : kDeviceBufferUs;
  const int64_t lateUs = bufferUs + kPlaybackTransportUs;
  if (device->writeAt < heard + UsToBytes(lateUs)) {
    const int64_t lead = heard + UsToBytes(lateUs + kPlaybackMarginUs);
    const int64_t place = (lead + kBytesPerMs - 1) / kBytesPerMs * kBytesPerMs;
    device->writeAt = place > device->writeAt ? place : device->writeAt;
  }
  // Handed to the loop thread, which writes it at once (the wake ends any
  // wait of the loop; one wake serves the blocks handed over before it
  // runs). Only a stream that is ready takes writes.
  bool written = false;
  bool wake = false;
  if (device->state.load() == kStreamReady) {
    std::lock_guard<std::mutex> hold(gPulse->pendingLock);
    const int32_t count = gPulse->pendingCount.load();
    if (count < kPendingWrites) {
      PendingWrite& w = gPulse->pending[count];
      w.device = device;
      w.at = device->writeAt;
      std::memcpy(w.block, block, kAudioFrameBytes);
      gPulse->pendingCount.store(count + 1);
      written = true;
      wake = count == 0;
    }
  }
  if (wake) pa_mainloop_wakeup(gPulse->loop);
  device->blockEnd[index] = written ? device->writeAt + kBlockBytes : 0;
  if (!written) return;
  device->playStartMs = ClockTick(originUs, device->writeAt);
  device->writeAt += kBlockBytes;
  device->playQueued = 1;
}

int32_t AudioDeviceLost(const AudioDevice* device) {
  return device != nullptr ? device->lost.load() : 0;
}

int32_t AudioDevicePlayStartMs(const AudioDevice* device, uint32_t* tick) {
  if (device == nullptr || device->capture != 0 || device->playQueued == 0) return 0;
  *tick = device->playStartMs;
  return 1;
}

void CloseAudioDevice(AudioDevice* device) {
  if (device == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(gPulse->loopLock);
    DropStream(device);
  }
  delete device;
}

}  // namespace orvalen
