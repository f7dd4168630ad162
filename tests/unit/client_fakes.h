// Stand-ins for the client's platform edges in unit tests: a scripted
// WebSocket and audio devices that open or fail on demand, and a notice sink
// that ResetFakes registers in place of the window. They define the
// functions of client/transport.h and client/audio_device.h and are built as
// the object library orvalen_client_fakes, which a test links IN PLACE OF
// orvalen_transport and orvalen_audio_device: the engine under test is the
// production code unchanged, and linking both fails with a duplicate
// definition.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "client/transport.h"

namespace orvalen::testing {

// One answer of the fake WsReceive: bytes and piece type, a failure, or a
// check run on the network thread before the next answer.
struct FakePiece {
  std::vector<uint8_t> bytes;
  WsPiece piece = WsPiece::kMessage;
  bool fail = false;
  std::function<void()> check;
};

struct FakeNet {
  std::mutex m;
  int32_t openStatus = 101;  // status WsOpen reports
  bool openSucceeds = true;  // else WsOpen returns null
  int sendFailsAfter = -1;   // sends left before they fail; -1 = never
  std::vector<FakePiece> script;
  size_t next = 0;  // next script entry
  std::vector<std::vector<uint8_t>> sent;
  int opens = 0;
  int shutdowns = 0;
  int closes = 0;
};

struct FakeAudio {
  bool playbackOpens = true;
  bool captureOpens = true;
  int playbackOpenCalls = 0;
  int captureOpenCalls = 0;
  int played = 0;
  int closed = 0;             // non-null devices closed
  int captured = 0;           // frames ReadCapturedFrame still delivers
  bool captureLost = false;   // AudioDeviceLost of the open microphone
  bool playbackLost = false;  // AudioDeviceLost of every open speaker
};

struct Notice {
  uint32_t message;
  const char16_t* text;
};

FakeNet& Net();
FakeAudio& Audio();
// While held, a speaker open (on the speaker thread) waits, as on a sound
// service that accepts and never answers.
void HoldPlaybackOpens(bool hold);
std::vector<Notice> Notices();  // copy, in posting order
void ResetFakes();              // fakes and gCallState back to zero; a window set

// A server message: kind, slot, data.
std::vector<uint8_t> Down(char kind, uint8_t slot, const std::vector<uint8_t>& data = {});
std::vector<uint8_t> Bytes(const char* text);

}  // namespace orvalen::testing
