// Microphone and speakers on the desktop's sound server (PulseAudio, or
// PipeWire through its PulseAudio interface) through GStreamer's pulse
// elements: the server's default source and sink, never a stand-in (the
// auto* elements fall back to silence or a fake sink when no server is
// there, so they are not used). The six-block ring rules are audio_ring's;
// this file only feeds the ring from the capture pipeline and tells it what
// the playback pipeline still holds.
//
// A device belongs to one thread. GStreamer runs its own streaming threads
// inside each pipeline; nothing of them calls back into the caller: capture
// is pulled from the appsink when the owner polls.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/ticks.h"
#include "client/audio_device.h"
#include "client/audio_ring.h"
#include "video/media_gst.h"

namespace orvalen {

namespace {

// Capture hands over 10 ms pieces, so a 40 ms block is complete within
// about 10 ms of its last sample; the appsink keeps at most 240 ms of them
// for a late poll and drops the oldest beyond that.
constexpr char kCapturePipeline[] =
    "pulsesrc name=device latency-time=10000 buffer-time=200000 ! audioconvert ! "
    "audioresample ! audio/x-raw,format=S16LE,rate=16000,channels=1,layout=interleaved ! "
    "appsink name=sink max-buffers=24 drop=true sync=false emit-signals=false";

// Playback: appsrc queues what the ring accepted, the sink holds about one
// more block (40 ms device buffer in 10 ms periods).
constexpr char kPlaybackPipeline[] =
    "appsrc name=source format=time is-live=true block=false max-bytes=15360 "
    "caps=audio/x-raw,format=S16LE,rate=16000,channels=1,layout=interleaved ! "
    "audioconvert ! audioresample ! "
    "pulsesink name=device buffer-time=40000 latency-time=10000 sync=false";

constexpr int32_t kSinkHeldBlocks = 1;  // what the sink holds beyond appsrc
// Playback buffers made at open and reused: six may wait, the sink and the
// converters hold a few more for a moment. None free: the block is dropped.
constexpr guint kPlaybackPoolBuffers = 16;
// Longest wait for the sound server when a device starts or stops. The
// pulse elements connect and disconnect inside set_state and wait for the
// server without a limit of their own beyond libpulse's 30 s; a server that
// hangs (stopped, wedged) would hold the sender or network thread that long.
// A healthy server answers in a few milliseconds.
constexpr uint32_t kDeviceStepLimitMs = 3000;

}  // namespace

struct AudioDevice {
  GstElement* pipeline;  // null once closed or when the open failed early
  GstElement* sink;      // capture: the appsink, a reference of ours
  GstElement* source;    // playback: the appsrc, a reference of ours
  GstBufferPool* pool;   // playback: the 1280-byte buffers handed to appsrc
  int32_t capture;       // 1 = capture device, 0 = playback device
  AudioRing ring;
  uint8_t piece[kAudioFrameBytes];  // capture: the block being put together
  int32_t pieceBytes;               // capture: bytes in `piece`
  uint64_t playedOutAt;             // playback: 64-bit ms tick when the audio handed over runs out
  uint64_t blocksPushed;            // playback: continuous time stamps, in blocks
  int32_t lost;                     // 1 once the pipeline posted an error (server gone)
};

namespace {

// 1 when the pipeline is on its way to PLAYING without an error on its bus.
// The pulse elements connect to the sound server when they open (NULL to
// READY, inside set_state), so a server that cannot be reached fails here
// at once. A playback pipeline stays ASYNC until its first block reaches
// the sink: that is no failure, and waiting for it would hold up the
// network thread while the first blocks pile up behind it for good.
int32_t StartPipeline(GstElement* pipeline) {
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return 0;
  if (gst_element_get_state(pipeline, nullptr, nullptr, 0) == GST_STATE_CHANGE_FAILURE) return 0;
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (error != nullptr) {
    gst_message_unref(error);
    return 0;
  }
  return 1;
}

// One start or stop of a device pipeline on a thread of its own, shared by
// the waiting owner and that thread; whichever lets go last frees it. An
// owner that gives up at kDeviceStepLimitMs hands the pipeline over: the
// thread finishes the step whenever the server answers, then stops the
// pipeline and drops the last reference.
struct PipelineStep {
  std::mutex lock;
  std::condition_variable finished;
  GstElement* pipeline = nullptr;  // a reference of the step's
  bool start = false;              // true: to PLAYING; false: to NULL
  bool done = false;
  bool abandoned = false;
  int32_t result = 0;  // StartPipeline's result; 1 for a stop
  ~PipelineStep() {
    if (pipeline != nullptr) gst_object_unref(pipeline);
  }
};

// Runs the step within kDeviceStepLimitMs. Returns its result (1 or 0), or
// -1 when the server did not answer in time: the pipeline then stops in the
// background and the caller only drops its own reference.
int32_t RunPipelineStep(GstElement* pipeline, bool start) {
  std::shared_ptr<PipelineStep> step;
  try {
    step = std::make_shared<PipelineStep>();
    step->pipeline = GST_ELEMENT(gst_object_ref(pipeline));
    step->start = start;
    std::thread([step] {
      const int32_t result =
          step->start ? StartPipeline(step->pipeline)
                      : (gst_element_set_state(step->pipeline, GST_STATE_NULL), int32_t{1});
      std::unique_lock<std::mutex> hold(step->lock);
      step->result = result;
      step->done = true;
      step->finished.notify_one();
      if (!step->abandoned) return;
      hold.unlock();
      if (step->start) gst_element_set_state(step->pipeline, GST_STATE_NULL);
    }).detach();
  } catch (const std::exception&) {
    // No thread to be had: the step runs here, without the limit, so that a
    // pipeline is never dropped while it still plays.
    if (start) return StartPipeline(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return 1;
  }
  std::unique_lock<std::mutex> wait(step->lock);
  if (!step->finished.wait_for(wait, std::chrono::milliseconds(kDeviceStepLimitMs),
                               [&] { return step->done; })) {
    step->abandoned = true;
    return -1;
  }
  return step->result;
}

// The playback buffers, made once so that a block costs no allocation.
// Null on failure.
GstBufferPool* MakePlaybackPool() {
  GstBufferPool* pool = gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, nullptr, kAudioFrameBytes, kPlaybackPoolBuffers,
                                    kPlaybackPoolBuffers);
  if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
    gst_object_unref(pool);
    return nullptr;
  }
  return pool;
}

// Moves what the capture pipeline produced since the last poll into the
// ring, in 1280-byte blocks.
void DrainCapture(AudioDevice* device) {
  for (;;) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(device->sink), 0);
    if (sample == nullptr) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const uint8_t* data = map.data;
      size_t left = map.size;
      while (left > 0) {
        const size_t room = static_cast<size_t>(kAudioFrameBytes - device->pieceBytes);
        const size_t take = left < room ? left : room;
        std::memcpy(device->piece + device->pieceBytes, data, take);
        device->pieceBytes += static_cast<int32_t>(take);
        data += take;
        left -= take;
        if (device->pieceBytes == kAudioFrameBytes) {
          // A full ring loses the block, as a device without a free buffer.
          (void)RecordCaptureBlock(&device->ring, device->piece, kAudioFrameBytes);
          device->pieceBytes = 0;
        }
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
}

// Blocks the playback pipeline still holds: the larger of what a device
// playing in real time since the first hand-over would still hold, and
// what appsrc has queued plus the sink's own block.
int32_t BlocksWaiting(AudioDevice* device, uint64_t now) {
  int64_t byTime = 0;
  if (device->playedOutAt > now) {
    byTime = static_cast<int64_t>((device->playedOutAt - now + kAudioFrameMs - 1) / kAudioFrameMs);
  }
  const uint64_t level = gst_app_src_get_current_level_bytes(GST_APP_SRC(device->source));
  int64_t byLevel = static_cast<int64_t>((level + kAudioFrameBytes - 1) / kAudioFrameBytes);
  if (byLevel > 0) byLevel += kSinkHeldBlocks;
  const int64_t waiting = byTime > byLevel ? byTime : byLevel;
  return waiting > kAudioRingBlocks ? kAudioRingBlocks : static_cast<int32_t>(waiting);
}

// Notes an error the running pipeline posted (the sound server went away).
void CheckLost(AudioDevice* device) {
  if (device->lost != 0) return;
  GstBus* bus = gst_element_get_bus(device->pipeline);
  GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (error == nullptr) return;
  gst_message_unref(error);
  device->lost = 1;
}

}  // namespace

AudioDevice* OpenAudioDevice(int32_t capture) {
  auto* device = static_cast<AudioDevice*>(std::calloc(1, sizeof(AudioDevice)));
  if (device == nullptr) return nullptr;
  device->capture = capture ? 1 : 0;
  if (!EnsureGstreamer()) {
    CloseAudioDevice(device);
    return nullptr;
  }
  GError* error = nullptr;
  device->pipeline = gst_parse_launch(capture ? kCapturePipeline : kPlaybackPipeline, &error);
  if (device->pipeline != nullptr) gst_object_ref_sink(device->pipeline);
  if (error != nullptr) {
    // A pipeline may come back together with a (recoverable) error: never use it.
    g_error_free(error);
    CloseAudioDevice(device);
    return nullptr;
  }
  if (device->pipeline == nullptr) {
    CloseAudioDevice(device);
    return nullptr;
  }

  if (capture) {
    device->sink = gst_bin_get_by_name(GST_BIN(device->pipeline), "sink");
    StartCaptureRing(&device->ring);
  } else {
    device->source = gst_bin_get_by_name(GST_BIN(device->pipeline), "source");
    device->pool = MakePlaybackPool();
    StartPlaybackRing(&device->ring);
  }
  const bool parts =
      capture ? device->sink != nullptr : device->source != nullptr && device->pool != nullptr;
  const int32_t started = parts ? RunPipelineStep(device->pipeline, true) : 0;
  if (started < 0) {  // stopped and released in the background
    gst_object_unref(device->pipeline);
    device->pipeline = nullptr;
  }
  if (started != 1) {
    CloseAudioDevice(device);
    return nullptr;
  }
  return device;
}

int32_t ReadCapturedFrame(AudioDevice* device, uint8_t* target) {
  if (device == nullptr || device->sink == nullptr) return 0;
  CheckLost(device);
  DrainCapture(device);
  return TakeCapturedBlock(&device->ring, target);
}

void PlayAudioFrame(AudioDevice* device, const uint8_t* frame) {
  if (device == nullptr || device->source == nullptr) return;
  CheckLost(device);
  const uint64_t now = TickCount64();
  RetirePlayedBlocks(&device->ring, BlocksWaiting(device, now));
  GstBuffer* buffer = nullptr;
  GstBufferPoolAcquireParams params = {};
  params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
  if (gst_buffer_pool_acquire_buffer(device->pool, &buffer, &params) != GST_FLOW_OK) return;
  const uint8_t* block = QueuePlaybackBlock(&device->ring, frame);
  if (block == nullptr) {  // six wait: dropped
    gst_buffer_unref(buffer);
    return;
  }
  gst_buffer_fill(buffer, 0, block, kAudioFrameBytes);
  GST_BUFFER_PTS(buffer) = device->blocksPushed * kAudioFrameMs * GST_MSECOND;
  GST_BUFFER_DURATION(buffer) = kAudioFrameMs * GST_MSECOND;
  ++device->blocksPushed;
  device->playedOutAt = (device->playedOutAt > now ? device->playedOutAt : now) + kAudioFrameMs;
  // Takes the buffer; a failure (a pipeline that stopped) is ignored.
  (void)gst_app_src_push_buffer(GST_APP_SRC(device->source), buffer);
}

int32_t AudioDeviceLost(const AudioDevice* device) { return device != nullptr ? device->lost : 0; }

void CloseAudioDevice(AudioDevice* device) {
  if (device == nullptr) return;
  // A pipeline whose stop timed out is stopped in the background; the
  // references below are then not the last ones.
  if (device->pipeline != nullptr) (void)RunPipelineStep(device->pipeline, false);
  if (device->sink != nullptr) gst_object_unref(device->sink);
  if (device->source != nullptr) gst_object_unref(device->source);
  if (device->pipeline != nullptr) gst_object_unref(device->pipeline);
  if (device->pool != nullptr) {
    gst_buffer_pool_set_active(device->pool, FALSE);
    gst_object_unref(device->pool);
  }
  std::free(device);
}

}  // namespace orvalen
