// A window-less driver of the call engine for whole-process tests: runs
// RunCallSession in call mode (not probe mode) and prints every notice the
// engine posts, one line each, so a test can follow the call:
//   STATUS <text>            a status text
//   CHANGED <title>|<n0>|<n1>|<n2>|<n3> video=<v0..v4>
//                            room title, slot names, has-video of slots 0-4
//   OVER                     the call is over (the driver then exits 0)
// Standard input: "leave" requests the end of the call; "camera" toggles the
// camera as the window's camera command does.
// Usage: client_driver <port> <display name> [--video], the key in
// ORVALEN_KEY; --video also runs the video thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/utf.h"
#include "call/call_state.h"
#include "client/call_session.h"
#include "client/probe_setup.h"
#include "video/video_uplink.h"

namespace orvalen {

namespace {

std::mutex gPrintLock;
int gWindow;

void PrintUtf16(const char16_t* text) {
  char utf8[256];
  const size_t n = Utf16ToUtf8(text, Utf16Length(text), utf8, sizeof(utf8) - 1);
  utf8[n] = 0;
  std::fputs(utf8, stdout);
}

// The window's camera command, as one step under the lock.
void ToggleCamera() {
  std::lock_guard<std::mutex> hold(gCallState.lock);
  gCallState.changeCounter.fetch_add(1);
  gCallState.slots[kPreviewSlot].hasVideo = 0;
  gCallState.cameraOn.store(gCallState.cameraOn.load() == 0 ? 1 : 0);
  gCallState.pendingJpegLength = 0;
}

// The notice sink of the engine; called on the network and sender threads.
void PrintNotice(void*, uint32_t message, const char16_t* text) {
  std::lock_guard<std::mutex> hold(gPrintLock);
  if (message == WM_CALL_STATUS) {
    std::fputs("STATUS ", stdout);
    PrintUtf16(text);
  } else if (message == WM_CALL_CHANGED) {
    std::fputs("CHANGED ", stdout);
    std::lock_guard<std::mutex> state(gCallState.lock);
    PrintUtf16(gCallState.roomTitle);
    for (int i = 0; i < kRemoteSlots; ++i) {
      std::fputc('|', stdout);
      PrintUtf16(gCallState.slots[i].name);
    }
    std::fputs(" video=", stdout);
    for (const ParticipantSlot& slot : gCallState.slots)
      std::fputc('0' + (slot.hasVideo != 0), stdout);
  } else if (message == WM_CALL_OVER) {
    std::fputs("OVER", stdout);
  }
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace
}  // namespace orvalen

int main(int argc, char** argv) {
  using namespace orvalen;
  if (argc < 3 || std::strlen(argv[2]) == 0 || std::strlen(argv[2]) > 64) return 2;
  gCallState.serverPort = ParsePortArgument(argv[1]);
  if (LoadSessionKey(std::getenv("ORVALEN_KEY"), gCallState.sessionKey) == 0) return 3;
  std::memcpy(gCallState.localName, argv[2], std::strlen(argv[2]));
  RegisterNoticeSink(&gWindow, PrintNotice);
  std::thread([] {
    char line[64];
    while (std::fgets(line, sizeof(line), stdin) != nullptr) {
      if (std::strncmp(line, "leave", 5) == 0) gCallState.leaveRequested.exchange(1);
      if (std::strncmp(line, "camera", 6) == 0) ToggleCamera();
    }
  }).detach();
  if (argc > 3 && std::strcmp(argv[3], "--video") == 0) std::thread(RunVideoUplink).detach();
  std::thread session([] { (void)RunCallSession(); });
  session.join();
  return 0;
}
