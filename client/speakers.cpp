// The playback devices of one connection and the process's speaker thread
// that opens and closes them (see speakers.h).
#include "client/speakers.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/thread_name.h"
#include "call/call_state.h"
#include "call/status_texts.h"
#include "client/audio_device.h"
#include "client/mic_processing.h"

namespace orvalen {

namespace {

enum class SlotState {
  kClosed,   // no device; the next audio message starts an open
  kOpening,  // an open is queued or running on the speaker thread
  kOpened,   // the speaker thread left an open device in `opened`
  kInUse,    // the network thread holds the device
  kFailed,   // the last open failed (or the device was lost); retry from retryAt
};

// What the network thread and the speaker thread share of one set, under
// gSpeakers->lock. Jobs hold a reference, so it outlives the set itself.
struct SharedSlots {
  SlotState state[kRemoteSlots] = {};
  AudioDevice* opened[kRemoteSlots] = {};  // kOpened: the device waiting to be taken
  bool discard[kRemoteSlots] = {};         // kOpening: close the result ("L" came)
  uint32_t openedAt[kRemoteSlots] = {};    // tick the running open was asked for
  uint32_t retryAt[kRemoteSlots] = {};     // kFailed: no open before this tick
  uint32_t backoffMs[kRemoteSlots] = {};   // wait after the next failure
  bool failing[kRemoteSlots] = {};         // the slot is in a failure run
  int32_t failingSlots = 0;                // slots in a failure run
  bool released = false;                   // the connection is over
};

struct SpeakerJob {
  std::shared_ptr<SharedSlots> set;  // open: the set and slot to open for
  int slot;
  AudioDevice* close;  // non-null: close this device instead
};

// The speaker thread's queue. Allocated once and never freed, so the
// thread, never joined, can outlive static destruction at process exit.
struct SpeakerThread {
  std::mutex lock;
  std::condition_variable wake;  // a job was queued
  std::condition_variable idle;  // the queue ran empty
  std::deque<SpeakerJob> jobs;
  bool started = false;
  bool busy = false;  // a job is running
};

SpeakerThread* const gSpeakers = new SpeakerThread;

}  // namespace

struct SpeakerSet {
  std::shared_ptr<SharedSlots> shared;
  AudioDevice* device[kRemoteSlots];  // network thread: the open devices in use
};

namespace {

// Caller holds gSpeakers->lock. Returns true when "Speaker unavailable" is
// to be posted: the slot starts a failure run while no other slot is in one.
bool FailSlot(SharedSlots* s, int slot, uint32_t from) {
  s->state[slot] = SlotState::kFailed;
  s->retryAt[slot] = from + s->backoffMs[slot];
  s->backoffMs[slot] =
      s->backoffMs[slot] >= kSpeakerRetryMaxMs / 2 ? kSpeakerRetryMaxMs : s->backoffMs[slot] * 2;
  if (s->failing[slot]) return false;
  s->failing[slot] = true;
  return s->failingSlots++ == 0 && !s->released;
}

// Caller holds gSpeakers->lock.
void EndFailureRun(SharedSlots* s, int slot) {
  s->backoffMs[slot] = kSpeakerRetryFirstMs;
  if (!s->failing[slot]) return;
  s->failing[slot] = false;
  --s->failingSlots;
}

void RunOpen(const SpeakerJob& job) {
  AudioDevice* device = OpenAudioDevice(0);
  SharedSlots* s = job.set.get();
  bool post = false;
  {
    std::lock_guard<std::mutex> hold(gSpeakers->lock);
    const int slot = job.slot;
    if (s->released || s->discard[slot]) {
      s->discard[slot] = false;
      if (!s->released) s->state[slot] = SlotState::kClosed;
    } else if (device != nullptr) {
      s->state[slot] = SlotState::kOpened;
      s->opened[slot] = device;
      device = nullptr;
    } else {
      post = FailSlot(s, slot, s->openedAt[slot]);
    }
  }
  CloseAudioDevice(device);  // one nobody wants any more; null does nothing
  if (post) PostCallStatus(kTextSpeakerUnavailable);
}

void SpeakerThreadBody() {
  NameCurrentThread("orv-speakers");
  std::unique_lock<std::mutex> hold(gSpeakers->lock);
  for (;;) {
    gSpeakers->wake.wait(hold, [] { return !gSpeakers->jobs.empty(); });
    SpeakerJob job = std::move(gSpeakers->jobs.front());
    gSpeakers->jobs.pop_front();
    gSpeakers->busy = true;
    hold.unlock();
    if (job.close != nullptr) {
      CloseAudioDevice(job.close);
    } else {
      RunOpen(job);
    }
    job.set.reset();
    hold.lock();
    gSpeakers->busy = false;
    if (gSpeakers->jobs.empty()) gSpeakers->idle.notify_all();
  }
}

// Caller holds `hold` on gSpeakers->lock. Queues the job for the speaker
// thread, starting it the first time. Without a thread the job runs here,
// after the lock is let go (the device step limits still bound it).
void Queue(std::unique_lock<std::mutex>& hold, SpeakerJob job) {
  if (!gSpeakers->started) {
    try {
      std::thread(SpeakerThreadBody).detach();
      gSpeakers->started = true;
    } catch (const std::system_error&) {
      hold.unlock();
      if (job.close != nullptr) {
        CloseAudioDevice(job.close);
      } else {
        RunOpen(job);
      }
      hold.lock();
      return;
    }
  }
  gSpeakers->jobs.push_back(std::move(job));
  gSpeakers->wake.notify_one();
}

void QueueClose(std::unique_lock<std::mutex>& hold, AudioDevice* device) {
  if (device != nullptr) Queue(hold, SpeakerJob{nullptr, 0, device});
}

// Queues a block on the slot's open device and, while the microphone is on,
// hands it to the echo canceller at the tick the device says it will be
// heard.
void Play(SpeakerSet* set, int slot, const uint8_t* frame) {
  AudioDevice* device = set->device[slot];
  PlayAudioFrame(device, frame);
  uint32_t playStart = 0;
  if (gCallState.microphoneOn.load() == 0) return;              // nobody listens
  if (AudioDevicePlayStartMs(device, &playStart) == 0) return;  // dropped
  MicProcessor* processor = SharedMicProcessor();
  if (processor != nullptr) AddFarEndFrame(processor, frame, playStart);
}

}  // namespace

SpeakerSet* CreateSpeakerSet() {
  auto* set = new (std::nothrow) SpeakerSet{};
  if (set == nullptr) return nullptr;
  try {
    set->shared = std::make_shared<SharedSlots>();
  } catch (const std::bad_alloc&) {
    delete set;
    return nullptr;
  }
  for (uint32_t& backoff : set->shared->backoffMs) backoff = kSpeakerRetryFirstMs;
  return set;
}

void PlaySpeakerAudio(SpeakerSet* set, int slot, const uint8_t* frame, uint32_t now) {
  if (set == nullptr) return;
  AudioDevice*& device = set->device[slot];
  if (device != nullptr && AudioDeviceLost(device) == 0) {
    Play(set, slot, frame);
    return;
  }
  SharedSlots* s = set->shared.get();
  bool post = false;
  {
    std::unique_lock<std::mutex> hold(gSpeakers->lock);
    if (device != nullptr) {  // lost: a failed open, retried after the back-off
      QueueClose(hold, device);
      device = nullptr;
      post = FailSlot(s, slot, now);
    } else if (s->state[slot] == SlotState::kOpened) {
      device = s->opened[slot];
      s->opened[slot] = nullptr;
      s->state[slot] = SlotState::kInUse;
      EndFailureRun(s, slot);
    } else if (s->state[slot] == SlotState::kClosed ||
               (s->state[slot] == SlotState::kFailed &&
                static_cast<int32_t>(now - s->retryAt[slot]) >= 0)) {
      s->state[slot] = SlotState::kOpening;
      s->openedAt[slot] = now;
      Queue(hold, SpeakerJob{set->shared, slot, nullptr});
    }
  }
  if (post) PostCallStatus(kTextSpeakerUnavailable);
  if (device != nullptr && AudioDeviceLost(device) == 0) Play(set, slot, frame);
}

void CloseSpeaker(SpeakerSet* set, int slot) {
  if (set == nullptr) return;
  SharedSlots* s = set->shared.get();
  std::unique_lock<std::mutex> hold(gSpeakers->lock);
  QueueClose(hold, set->device[slot]);
  set->device[slot] = nullptr;
  switch (s->state[slot]) {
    case SlotState::kOpening:
      s->discard[slot] = true;  // RunOpen closes what it gets and frees the slot
      break;
    case SlotState::kOpened:
      QueueClose(hold, s->opened[slot]);
      s->opened[slot] = nullptr;
      s->state[slot] = SlotState::kClosed;
      break;
    default:
      s->state[slot] = SlotState::kClosed;
      break;
  }
  EndFailureRun(s, slot);
}

void ReleaseSpeakerSet(SpeakerSet* set) {
  if (set == nullptr) return;
  {
    std::unique_lock<std::mutex> hold(gSpeakers->lock);
    SharedSlots* s = set->shared.get();
    s->released = true;
    for (int slot = 0; slot < kRemoteSlots; ++slot) {
      QueueClose(hold, set->device[slot]);
      QueueClose(hold, s->opened[slot]);
      s->opened[slot] = nullptr;
    }
  }
  delete set;
}

void WaitForSpeakerThread() {
  std::unique_lock<std::mutex> hold(gSpeakers->lock);
  gSpeakers->idle.wait(hold, [] { return gSpeakers->jobs.empty() && !gSpeakers->busy; });
}

}  // namespace orvalen
