/*
 * Answers the engine's WebSocket and audio calls from shared state that a test sets up, and
 * records what the engine did. A test calls ResetFakes first, then fills Net() and Audio() and
 * runs the engine; WsReceive walks the script one entry at a time until it ends, which reads as a
 * lost connection. The network state and the notices each have a lock because several threads use
 * them. The audio state has none, so a test must wait for the speaker thread before it reads what
 * that thread changes.
 */
#include "tests/unit/client_fakes.h"

#include <condition_variable>
#include <cstring>

#include "base/ticks.h"
#include "call/call_state.h"
#include "client/audio_device.h"

namespace orvalen {

struct WsConnection {
  int unused;
};

struct AudioDevice {
  int32_t capture;
};

namespace testing {
namespace {

FakeNet gNet;
FakeAudio gAudio;
std::mutex gNoticeLock;
std::vector<Notice> gNotices;
WsConnection gConnection;
// The playback devices below are zero-initialised, so their capture field is 0; that field is how
// the later calls tell microphone from speaker.
AudioDevice gCaptureDevice{1};
AudioDevice gPlaybackDevices[4];
int gNextPlayback = 0;
int gWindow;
std::mutex gOpenGateLock;
std::condition_variable gOpenGate;
bool gOpensHeld = false;

// The notice sink ResetFakes registers: records what a window would get.
void RecordNotice(void*, uint32_t message, const char16_t* text) {
  std::lock_guard<std::mutex> hold(gNoticeLock);
  // Only the pointer is kept, so the text must outlive the test's reading of it.
  gNotices.push_back({message, text});
}

}  // namespace

void HoldPlaybackOpens(bool hold) {
  std::lock_guard<std::mutex> lock(gOpenGateLock);
  gOpensHeld = hold;
  // The flag changes under the lock that the waiting open uses, so the wake-up cannot be missed.
  // Waking on a new hold does no harm, as the waiter checks the flag again.
  gOpenGate.notify_all();
}

FakeNet& Net() { return gNet; }
FakeAudio& Audio() { return gAudio; }

std::vector<Notice> Notices() {
  std::lock_guard<std::mutex> hold(gNoticeLock);
  return gNotices;
}

void ResetFakes() {
  {
    // FakeNet holds a mutex and cannot be assigned as a whole, so its fields are reset one by one
    // under the lock.
    std::lock_guard<std::mutex> hold(gNet.m);
    gNet.openStatus = 101;
    gNet.openSucceeds = true;
    gNet.sendFailsAfter = -1;
    gNet.script.clear();
    gNet.next = 0;
    gNet.sent.clear();
    gNet.opens = gNet.shutdowns = gNet.closes = 0;
  }
  gAudio = FakeAudio{};
  gNextPlayback = 0;
  {
    std::lock_guard<std::mutex> hold(gNoticeLock);
    gNotices.clear();
  }
  CallState& s = gCallState;
  // The references go back to the pool before the memset wipes the pointers; the other way round
  // they would stay counted as held.
  for (ParticipantSlot& slot : s.slots) ReleasePicture(slot.frame);
  std::memset(s.slots, 0, sizeof(s.slots));
  for (std::atomic<int32_t>& rows : s.shownRows) rows.store(0);
  std::memset(s.roomTitle, 0, sizeof(s.roomTitle));
  std::memset(s.sessionKey, 0, sizeof(s.sessionKey));
  std::memset(s.localName, 0, sizeof(s.localName));
  s.serverPort = 8080;
  s.probeMode = 0;
  s.leaveRequested.store(0);
  s.connected.store(0);
  s.microphoneOn.store(0);
  s.cameraOn.store(0);
  s.changeCounter.store(0);
  s.probeVideoCount.store(0);
  s.probeAudioCount.store(0);
  s.pendingJpegLength = 0;
  // Copies six letters without a terminator; the memset of localName above supplies the zero after
  // them.
  std::memcpy(s.localName, "Tester", 6);
  for (int i = 0; i < 32; ++i) s.sessionKey[i] = u"0123456789abcdef"[i % 16];
  RegisterNoticeSink(&gWindow, RecordNotice);
}

// Byte 0 is the kind, byte 1 the slot, and the data follows, so Down('H', 0) is a message of two
// bytes.
std::vector<uint8_t> Down(char kind, uint8_t slot, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> m(2 + data.size());
  m[0] = static_cast<uint8_t>(kind);
  m[1] = slot;
  if (!data.empty()) std::memcpy(m.data() + 2, data.data(), data.size());
  return m;
}

// Stops at the first zero byte, so data containing one has to be given as a byte list instead.
std::vector<uint8_t> Bytes(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

}  // namespace testing

using testing::gNet;

WsConnection* WsOpen(int32_t, const char16_t* authHeader, int32_t* status) {
  std::lock_guard<std::mutex> hold(gNet.m);
  ++gNet.opens;
  (void)authHeader;
  *status = gNet.openStatus;
  // The status is reported even when the open fails, which is how a test plays a refusal such as
  // 403 with no connection.
  return gNet.openSucceeds ? &testing::gConnection : nullptr;
}

int WsSendMessage(WsConnection*, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> hold(gNet.m);
  // With sendFailsAfter at 2, two sends succeed and every later one fails, since the count stays
  // at 0; a negative value is not counted down.
  if (gNet.sendFailsAfter == 0) return 0;
  if (gNet.sendFailsAfter > 0) --gNet.sendFailsAfter;
  gNet.sent.emplace_back(data, data + length);
  return 1;
}

int WsReceive(WsConnection*, uint8_t* buf, uint32_t capacity, uint32_t* received, WsPiece* piece) {
  for (;;) {
    testing::FakePiece step;
    {
      std::lock_guard<std::mutex> hold(gNet.m);
      if (gNet.next >= gNet.script.size()) return 0;  // the server went away
      // The entry is copied and counted before the lock is released, so a script ending in a check
      // still finishes with next equal to its size.
      step = gNet.script[gNet.next++];
    }
    if (step.check) {
      // Runs without the lock, since a check may itself lock Net().m, and that mutex cannot be
      // taken twice by one thread.
      step.check();
      continue;
    }
    if (step.fail || step.bytes.size() > capacity) return 0;
    std::memcpy(buf, step.bytes.data(), step.bytes.size());
    *received = static_cast<uint32_t>(step.bytes.size());
    *piece = step.piece;
    return 1;
  }
}

void WsShutdown(WsConnection*) {
  std::lock_guard<std::mutex> hold(gNet.m);
  ++gNet.shutdowns;
}

void WsClose(WsConnection*) {
  std::lock_guard<std::mutex> hold(gNet.m);
  ++gNet.closes;
}

AudioDevice* OpenAudioDevice(int32_t capture) {
  if (capture != 0) {
    ++testing::gAudio.captureOpenCalls;
    return testing::gAudio.captureOpens ? &testing::gCaptureDevice : nullptr;
  }
  {
    std::unique_lock<std::mutex> lock(testing::gOpenGateLock);
    // The wait comes before the count below, so an open that hangs is counted only once it is let
    // go.
    testing::gOpenGate.wait(lock, [] { return !testing::gOpensHeld; });
  }
  ++testing::gAudio.playbackOpenCalls;
  if (!testing::gAudio.playbackOpens) return nullptr;
  // Four devices are handed out in turn, so up to four open speakers have different addresses; the
  // fifth open gets the first again.
  return &testing::gPlaybackDevices[testing::gNextPlayback++ % 4];
}

int32_t ReadCapturedFrame(AudioDevice*, uint8_t* target) {
  if (testing::gAudio.captured == 0) return 0;
  --testing::gAudio.captured;
  // The fixed pattern lets a test tell a processed block from the raw one.
  std::memset(target, 0x11, kAudioFrameBytes);
  return 1;
}

void PlayAudioFrame(AudioDevice* device, const uint8_t*) {
  if (device != nullptr) ++testing::gAudio.played;
}

int32_t AudioDeviceLost(const AudioDevice* device) {
  if (device == nullptr) return 0;
  // One flag covers the microphone and one covers all speakers, so a single speaker cannot be lost
  // on its own.
  return (device->capture != 0 ? testing::gAudio.captureLost : testing::gAudio.playbackLost) ? 1
                                                                                             : 0;
}

int32_t AudioDeviceCaptureEndMs(const AudioDevice*, uint32_t*) { return 0; }

int32_t AudioDevicePlayStartMs(const AudioDevice* device, uint32_t* tick) {
  if (device == nullptr || device->capture != 0) return 0;
  *tick = TickCount32();  // a fake device plays at once
  return 1;
}

void CloseAudioDevice(AudioDevice* device) {
  // Nothing is freed, because the devices are static; only the count changes.
  if (device != nullptr) ++testing::gAudio.closed;
}

}  // namespace orvalen
