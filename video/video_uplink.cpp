// The video thread (see video_uplink.h). It owns its encoder, work picture,
// JPEG buffer and camera; it reads the call flags without the lock and tests
// them again under the lock when it publishes.
#include "video/video_uplink.h"

#include <cstring>
#include <new>

#include "base/thread_name.h"
#include "base/ticks.h"
#include "call/call_state.h"
#include "call/device_texts.h"
#include "call/shared_picture.h"
#include "call/status_texts.h"
#include "video/camera.h"
#include "video/frame_codec.h"

namespace orvalen {

namespace {

// Runs the video thread as a state machine: RunVideoUplink makes the resources, then calls RunStep
// in an endless loop, where each call does one step and names the next. A picture comes from the
// camera or the test pattern, is encoded in kPublish and goes to PublishLocalPicture, which takes
// over the work picture when it succeeds. The change counter is copied into the stamp before
// capture, so a picture whose making spans a change of that counter is dropped, not published.
bool Wanted() { return gCallState.connected.load() != 0 && gCallState.cameraOn.load() != 0; }

void SwitchCameraOff(const char16_t* text) {
  gCallState.cameraOn.exchange(0);
  PostCallStatus(text);
  PostCallChanged();
}

enum class Step { kTop, kRead, kWait, kWaitNoSleep, kOpen, kStopped, kPattern, kPublish };

struct VideoThread {
  FrameCodec* codec;
  SharedPicture* work;  // the next picture, this thread's alone until published; may be null
  uint8_t* jpeg;        // kMaxJpegBytes
  CameraSource* camera;
  int32_t stamp;
};

// Both waiting steps are entered with the camera closed and null, so going straight to kOpen
// cannot overwrite an open one.
Step AfterWait() { return gCallState.probeMode != 0 ? Step::kPattern : Step::kOpen; }

// A work picture to fill: the published one went to the preview slot.
// False when memory is out; the pass then pauses and starts again.
bool HaveWork(VideoThread* v) {
  if (v->work == nullptr) v->work = TakePicture();
  if (v->work != nullptr) return true;
  SleepMs(kVideoIdlePollMs);
  return false;
}

Step RunStep(VideoThread* v, Step step) {
  switch (step) {
    case Step::kTop:
      // Loaded before the flags are tested, so a counter change from here on makes the stamp stale
      // and PublishLocalPicture refuses the picture.
      v->stamp = gCallState.changeCounter.load();
      if (!Wanted()) {
        CloseCamera(v->camera);
        v->camera = nullptr;
        return Step::kWait;
      }
      if (gCallState.probeMode != 0) return Step::kPattern;
      return v->camera == nullptr ? Step::kOpen : Step::kRead;
    case Step::kRead: {
      if (!HaveWork(v)) return Step::kTop;
      const int32_t got = ReadCameraFrame(v->camera, v->work);
      if (got < 0) return Step::kStopped;
      if (got > 0) return Step::kPublish;
      SleepMs(kCameraPollMs);
      // An empty read loops back to kRead without passing kTop, so the stamp is renewed here; with
      // the old one, the next picture after a change would be dropped.
      v->stamp = gCallState.changeCounter.load();
      if (Wanted()) return gCallState.probeMode != 0 ? Step::kPattern : Step::kRead;
      CloseCamera(v->camera);
      v->camera = nullptr;
      return Step::kWait;
    }
    case Step::kWait:
      SleepMs(kVideoIdlePollMs);
      [[fallthrough]];
    case Step::kWaitNoSleep:
      v->stamp = gCallState.changeCounter.load();
      return Wanted() ? AfterWait() : Step::kWait;
    case Step::kOpen:
      v->camera = OpenCamera();
      if (v->camera != nullptr) return Step::kRead;
      SwitchCameraOff(kCameraUnavailableText);
      // No sleep first: if the camera was switched on again meanwhile, it is retried at once.
      return Step::kWaitNoSleep;
    case Step::kStopped:
      CloseCamera(v->camera);
      v->camera = nullptr;
      SwitchCameraOff(kTextCameraStopped);
      return Step::kWaitNoSleep;
    case Step::kPattern:
      SleepMs(kPatternPeriodMs);
      if (!HaveWork(v)) return Step::kTop;
      FillTestPattern(v->work, TickCount32());
      return Step::kPublish;
    case Step::kPublish: {
      const int32_t n = EncodeJpeg(v->codec, v->work, v->jpeg);
      if (n == 0) {
        // The camera may still be open here; kTop closes it once it sees the flag cleared.
        SwitchCameraOff(kTextEncodeFailed);
        return Step::kTop;
      }
      // On 0 the work picture stays with this thread and the next pass overwrites it.
      if (PublishLocalPicture(v->work, v->jpeg, n, v->stamp) != 0) v->work = nullptr;
      PostCallChanged();
      return Step::kTop;
    }
  }
  return Step::kTop;
}

}  // namespace

void FillTestPattern(VideoFrame* frame, uint32_t tick) {
  // With 20 ms steps, tick 1000 gives t = 50; at x = 250 the sum 300 is cut to a blue of 44.
  const uint32_t t = tick / kPatternStepMs;
  uint8_t* p = frame->pixels;
  for (int y = 0; y < kVideoHeight; ++y) {
    const uint8_t green = static_cast<uint8_t>(y);
    for (int x = 0; x < kVideoWidth; ++x) {
      *p++ = static_cast<uint8_t>(static_cast<uint32_t>(x) + t);
      *p++ = green;
      *p++ = kPatternRed;
    }
  }
}

int PublishLocalPicture(SharedPicture* picture, const uint8_t* jpeg, int32_t length,
                        int32_t stamp) {
  if (length <= 0 || length > kMaxJpegBytes) return 0;
  const SharedPicture* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    if (!Wanted() || gCallState.changeCounter.load() != stamp) return 0;
    old = StoreSlotPicture(gCallState.slots[kPreviewSlot], picture);
    // Replaces a JPEG still waiting there, so the newest picture wins.
    std::memcpy(gCallState.pendingJpeg, jpeg, static_cast<size_t>(length));
    gCallState.pendingJpegLength = length;
  }
  // Done after the lock is dropped, to keep the locked section short.
  ReleasePicture(old);
  WakeUplinkSender();  // sent now, not after the sender's pause
  return 1;
}

int RunVideoUplink() {
  NameCurrentThread("orv-video");
  BeginCodecThread();
  // Zeroed, so the failure path below can test and free whatever was not made.
  VideoThread v{};
  v.codec = CreateFrameCodec();
  v.work = TakePicture();
  v.jpeg = new (std::nothrow) uint8_t[kMaxJpegBytes];
  if (v.codec == nullptr || v.work == nullptr || v.jpeg == nullptr) {
    PostCallStatus(kTextVideoInitFailed);
    delete[] v.jpeg;
    ReleasePicture(v.work);
    // The codec's COM factory must be released before EndCodecThread leaves the apartment.
    DestroyFrameCodec(v.codec);
    EndCodecThread();
    return 0;
  }
  Step step = Step::kTop;
  for (;;) step = RunStep(&v, step);
}

}  // namespace orvalen
