// The call engine: the network thread (RunCallSession: attempts with
// back-off, each attempt's receive loop and message dispatch) and, per
// connection, the sender thread (RunUplinkSender). Both share gCallState.
#pragma once
#include <atomic>
#include <cstdint>

#include "client/transport.h"
#include "protocol/call_protocol.h"

namespace orvalen {

struct AudioDevice;  // client/audio_device.h

constexpr uint32_t kHeartbeatAfterMs = kHeartbeatPeriodMs - 1;  // "H" when more have passed
constexpr uint32_t kLongAttemptMs = 30000;                      // longer: back-off starts over
constexpr uint32_t kProbeDurationMs = 2999;                     // probe sender ends after more
constexpr uint32_t kProbeAudioPeriodMs = 39;                    // probe "A" when more have passed
constexpr uint32_t kBackoffStepMs = 50;                         // one sleep of a back-off wait
constexpr int kMaxShortFailures = 4;                            // fifth short failure ends the call

// Probe checks of received test signals.
constexpr uint8_t kProbeAudioByte = 0x25;                  // "%"
constexpr int kProbeRedOffset = 100 * 1440 + 100 * 3 + 2;  // red of pixel (100, 100)
constexpr uint8_t kProbeRedLow = 166;
constexpr uint8_t kProbeRedHigh = 194;

// One connection, owned by the network thread and lent to the sender thread
// for the connection's life.
struct SessionLink {
  WsConnection* socket;                   // set before the sender starts
  std::atomic<int32_t> stopping;          // 1 = given up; whoever is first exchanges it
  std::atomic<uint32_t> lastReceiveTick;  // 32-bit ms tick of the last good message
};

// Network thread body: attempts until the call is over (one attempt in probe
// mode). Posts the final status and WM_CALL_OVER except in probe mode.
// Returns 0.
int RunCallSession();

// Sender thread body for one connection. Returns 0.
int RunUplinkSender(SessionLink* link);

// --- Parts exposed for tests ---------------------------------------------

// One attempt: connect, join, receive until the connection ends, clean up.
// Returns the HTTP status of the upgrade (0 when none); *startTick gets the
// tick taken at the attempt's start.
[[nodiscard]] int32_t RunCallAttempt(uint32_t* startTick);

// The outer loop of RunCallSession with its attempt, clock and sleep
// injected: tests run the back-off schedule without waiting.
struct CallLoopHooks {
  int32_t (*attempt)(void* context, uint32_t* startTick);
  uint32_t (*tick)(void* context);
  void (*sleep)(void* context, uint32_t ms);
  void* context;
};
int RunCallLoop(const CallLoopHooks& hooks);

// The sender's private state and one pass of its loop, for tests that
// drive the pass with their own ticks.
struct UplinkSender {
  SessionLink* link;
  uint8_t* buffer;  // kMaxJpegBytes + 1 bytes: kind letter, then data
  uint32_t startTick;
  uint32_t lastHeartbeatTick;
  uint32_t lastProbeAudioTick;
  AudioDevice* capture;    // open only while the microphone is on
  int32_t videoSent;       // 1 once a "V" went out since the last "C"
  int32_t probeDone;       // 1 once the probe's run time is over
  uint32_t passTick;       // tick of the current (or last) pass
  uint32_t lastAudioTick;  // tick of the pass that sent the last "A"
  int32_t audioSent;       // 1 once an "A" went out
};
// Returns 1 to go on, 0 when the thread is to end (probe time, which also
// sets probeDone; silence; a failed send).
[[nodiscard]] int UplinkSenderPass(UplinkSender* sender, uint32_t now);
// The longest pause after a pass (a published picture ends it early, see
// WakeUplinkSender). While audio is sent (microphone on, or the probe):
// until 37 ms after the pass that sent the last block (the next one is due
// one block period after it), then 3 ms, and 6 ms once that block is more
// than 12 ms overdue or before the first, so a finished block leaves within
// about 3 ms; otherwise 40 ms.
[[nodiscard]] uint32_t UplinkSenderPauseMs(const UplinkSender* sender);

}  // namespace orvalen
