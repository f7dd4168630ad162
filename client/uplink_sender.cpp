// The sender thread of one connection: heartbeats, microphone audio (or the
// probe's test audio), the newest local picture, the camera-off notice, the
// silence limit, and the close with status 1000 when it stops first.
#include <cstring>
#include <new>

#include "base/ticks.h"
#include "call/call_state.h"
#include "call/device_texts.h"
#include "call/status_texts.h"
#include "client/audio_device.h"
#include "client/call_session.h"
#include "client/mic_processing.h"

namespace orvalen {

namespace {

constexpr uint32_t kSendBufferBytes = kMaxJpegBytes + 1;  // kind letter + largest data
// Audio: after a block went out the next one completes a block period
// later, so the pauses skip ahead to one poll before that, also when a
// picture woke the sender in between; then the ring is polled every
// kCapturePollMs, and every kLateCapturePollMs once a block is well overdue
// (a stalled device). Two passes per block, and a block waits less than one
// poll. Pictures need no polling: their publication wakes the sender.
constexpr uint32_t kCapturePollMs = 3;
constexpr uint32_t kLateCapturePollMs = 6;
constexpr uint32_t kNextBlockDueMs = kAudioFrameMs - kCapturePollMs;  // after a block was sent
constexpr uint32_t kOverdueMs = kNextBlockDueMs + 4 * kCapturePollMs;
constexpr uint32_t kIdlePauseMs = 40;

// More than `limitMs` since `since`, one of this thread's own ticks (never
// newer than `now`): an unsigned difference, so the probe audio's start at
// tick 0 counts as long ago whatever the tick is.
bool Passed(uint32_t now, uint32_t since, uint32_t limitMs) { return now - since > limitMs; }

// The silence check against the network thread's stamp, which may be a
// moment newer than `now`: that counts as no time passed, not as a wrap.
bool SilentFor(uint32_t now, uint32_t lastReceive, uint32_t limitMs) {
  const int32_t elapsed = static_cast<int32_t>(now - lastReceive);
  return elapsed > static_cast<int32_t>(limitMs);
}

[[nodiscard]] bool Send(UplinkSender* s, uint8_t kind, uint32_t dataBytes) {
  s->buffer[0] = kind;
  if (kind == kMsgAudio) {
    s->lastAudioTick = s->passTick;
    s->audioSent = 1;
  }
  return WsSendMessage(s->link->socket, s->buffer, 1 + dataBytes) != 0;
}

// Returns false when a send failed.
bool SendAudio(UplinkSender* s, uint32_t now) {
  if (gCallState.probeMode != 0) {
    CloseAudioDevice(s->capture);
    s->capture = nullptr;
    if (!Passed(now, s->lastProbeAudioTick, kProbeAudioPeriodMs)) return true;
    std::memset(s->buffer + 1, kProbeAudioByte, kAudioFrameBytes);
    if (!Send(s, kMsgAudio, kAudioFrameBytes)) return false;
    s->lastProbeAudioTick = now;
    return true;
  }
  if (gCallState.microphoneOn.load() == 0) {
    CloseAudioDevice(s->capture);
    s->capture = nullptr;
    return true;
  }
  if (s->capture == nullptr) {
    s->capture = OpenAudioDevice(true);
    // A microphone switched on starts the canceller afresh.
    if (s->capture != nullptr && SharedMicProcessor() != nullptr) {
      (void)RestartMicProcessor(SharedMicProcessor());
    }
  }
  // A microphone lost mid-call (the sound service died) is a failed open:
  // the switch flips back and the user is told, instead of silence.
  if (s->capture == nullptr || AudioDeviceLost(s->capture) != 0) {
    CloseAudioDevice(s->capture);
    s->capture = nullptr;
    gCallState.microphoneOn.exchange(0);
    PostCallStatus(kMicrophoneUnavailableText);
    PostCallChanged();
    return true;
  }
  if (ReadCapturedFrame(s->capture, s->buffer + 1) != 0 && gCallState.microphoneOn.load() != 0) {
    // The sound service's time of the block's last sample; without one,
    // `now` (a moment later), whose steady lag the canceller's delay search
    // absorbs.
    uint32_t recordedAt = now;
    (void)AudioDeviceCaptureEndMs(s->capture, &recordedAt);
    if (SharedMicProcessor() != nullptr) {
      ProcessMicFrame(SharedMicProcessor(), s->buffer + 1, recordedAt);
    }
    return Send(s, kMsgAudio, kAudioFrameBytes);
  }
  return true;
}

bool SendVideo(UplinkSender* s) {
  if (gCallState.cameraOn.load() == 0) {
    const bool sent = s->videoSent == 0 || Send(s, kMsgCameraOff, 0);
    s->videoSent = 0;
    return sent;
  }
  int32_t taken = 0;
  {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    taken = gCallState.pendingJpegLength;
    gCallState.pendingJpegLength = 0;
    if (taken > 0) std::memcpy(s->buffer + 1, gCallState.pendingJpeg, static_cast<size_t>(taken));
  }
  if (taken <= 0 || gCallState.cameraOn.load() == 0) return true;
  if (!Send(s, kMsgVideo, static_cast<uint32_t>(taken))) return false;
  s->videoSent = 1;
  return true;
}

}  // namespace

int UplinkSenderPass(UplinkSender* s, uint32_t now) {
  s->passTick = now;
  if (gCallState.probeMode != 0 && Passed(now, s->startTick, kProbeDurationMs)) {
    s->probeDone = 1;
    return 0;
  }
  if (SilentFor(now, s->link->lastReceiveTick.load(), kClientSilenceMs)) return 0;
  if (Passed(now, s->lastHeartbeatTick, kHeartbeatAfterMs)) {
    if (!Send(s, kMsgHeartbeat, 0)) return 0;
    s->lastHeartbeatTick = now;
  }
  if (!SendAudio(s, now)) return 0;
  return SendVideo(s) ? 1 : 0;
}

uint32_t UplinkSenderPauseMs(const UplinkSender* s) {
  if (gCallState.probeMode == 0 && gCallState.microphoneOn.load() == 0) return kIdlePauseMs;
  const uint32_t since = s->passTick - s->lastAudioTick;
  if (s->audioSent == 0 || since >= kOverdueMs) return kLateCapturePollMs;
  return since < kNextBlockDueMs ? kNextBlockDueMs - since : kCapturePollMs;
}

int RunUplinkSender(SessionLink* link) {
  UplinkSender s{};
  s.link = link;
  s.buffer = new (std::nothrow) uint8_t[kSendBufferBytes];
  s.startTick = TickCount32();
  s.lastHeartbeatTick = s.startTick;
  s.lastProbeAudioTick = 0;
  if (s.buffer != nullptr && gCallState.leaveRequested.load() == 0) {
    while (link->stopping.load() == 0) {
      if (UplinkSenderPass(&s, TickCount32()) == 0) break;
      WaitForUplinkWork(UplinkSenderPauseMs(&s));
      if (gCallState.leaveRequested.load() != 0) break;
    }
  }
  CloseAudioDevice(s.capture);
  delete[] s.buffer;
  if (link->stopping.exchange(1) == 0) {
    WsShutdown(link->socket);
    // The probe passes only on this path: its connection lasted the whole
    // run and ended with our own close, not by a drop or a failed send.
    if (s.probeDone != 0) gCallState.probeCompleted.store(1);
  }
  return 0;
}

}  // namespace orvalen
