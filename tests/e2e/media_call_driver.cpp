// One call engine without a window, for the media tests: joins the room of
// ORVALEN_KEY on 127.0.0.1:PORT as NAME with the real microphone and
// speakers, and is steered by lines on standard input:
//   "mic 1" / "mic 0"  switch the microphone as the window's button does
//   "leave"            (or end of input) leaves the call and exits
// It prints "status <text>" for every status text the engine posts, "mic
// <0|1>" whenever the microphone switch changes (the engine turns it off
// when the device cannot be opened), "names A|B|C|D" whenever the names of
// the four remote slots change, "picture SLOT VALUE" whenever a slot shows
// a new picture (VALUE: the first byte of its pixels, so pictures of one
// flat shade tell each other apart), and "over" when the call has ended.
//   ORVALEN_KEY=<key> media_call_driver PORT NAME
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/ticks.h"
#include "call/call_state.h"
#include "client/call_session.h"
#include "client/probe_setup.h"

namespace orvalen {

namespace {

int gWindowStandIn = 0;  // any non-null address makes the engine post notices
std::atomic<int32_t> gOver{0};
std::atomic<int32_t> gMicShown{-1};  // the switch position printed last

std::mutex gShownLock;                // the call threads both post changes
std::string gNamesShown;              // under gShownLock
int32_t gPictureShown[kRemoteSlots];  // under gShownLock; -1 = none

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Ascii(const char16_t* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) out += static_cast<char>(text[i] < 128 ? text[i] : '?');
  return out;
}

// What a window would repaint: the slots' names and pictures, printed when
// they differ from what was printed last.
void PrintSlots() {
  std::string names;
  int32_t pictures[kRemoteSlots];
  {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    for (int i = 0; i < kRemoteSlots; ++i) {
      if (i > 0) names += '|';
      names += Ascii(gCallState.slots[i].name);
      pictures[i] = gCallState.slots[i].hasVideo != 0 && gCallState.slots[i].frame != nullptr
                        ? gCallState.slots[i].frame->pixels[0]
                        : -1;
    }
  }
  std::lock_guard<std::mutex> hold(gShownLock);
  if (names != gNamesShown) {
    gNamesShown = names;
    PrintLine("names " + names);
  }
  for (int i = 0; i < kRemoteSlots; ++i) {
    if (pictures[i] == gPictureShown[i]) continue;
    gPictureShown[i] = pictures[i];
    if (pictures[i] >= 0)
      PrintLine("picture " + std::to_string(i) + " " + std::to_string(pictures[i]));
  }
}

// The notice sink: the driver prints what a window would show.
void PrintNotice(void*, uint32_t message, const char16_t* text) {
  if (message == WM_CALL_STATUS && text != nullptr) {
    PrintLine("status " + Ascii(text));
  } else if (message == WM_CALL_CHANGED) {
    PrintSlots();
  } else if (message == WM_CALL_OVER) {
    gOver.store(1);
  }
}

}  // namespace
}  // namespace orvalen

int main(int argc, char** argv) {
  using namespace orvalen;
  if (argc != 3 || std::strlen(argv[2]) < 1 || std::strlen(argv[2]) > 64) {
    std::fprintf(stderr, "usage: ORVALEN_KEY=<key> media_call_driver PORT NAME\n");
    return 2;
  }
  if (LoadSessionKey(std::getenv("ORVALEN_KEY"), gCallState.sessionKey) == 0) return 3;
  gCallState.serverPort = ParsePortArgument(argv[1]);
  std::memcpy(gCallState.localName, argv[2], std::strlen(argv[2]) + 1);
  for (int32_t& shown : gPictureShown) shown = -1;
  RegisterNoticeSink(&gWindowStandIn, PrintNotice);

  // The starting position is printed before the call can print anything, so
  // the test always sees it ahead of the connection's notices.
  gMicShown.store(gCallState.microphoneOn.load());
  PrintLine(gMicShown.load() != 0 ? "mic 1" : "mic 0");
  std::thread network([] {
    (void)RunCallSession();
    gOver.store(1);
  });
  // The engine may turn the switch back within milliseconds: a command
  // prints its own position first, so a flip back always shows.
  std::thread watcher([] {
    while (gOver.load() == 0) {
      const int32_t mic = gCallState.microphoneOn.load();
      if (gMicShown.exchange(mic) != mic) PrintLine(mic ? "mic 1" : "mic 0");
      SleepMs(10);
    }
  });
  char line[64];
  while (gOver.load() == 0 && std::fgets(line, sizeof line, stdin) != nullptr) {
    for (int32_t on = 0; on <= 1; ++on) {
      if (std::strncmp(line, on ? "mic 1" : "mic 0", 5) != 0) continue;
      gCallState.microphoneOn.store(on);
      if (gMicShown.exchange(on) != on) PrintLine(on ? "mic 1" : "mic 0");
    }
    if (std::strncmp(line, "leave", 5) == 0) break;
  }
  gCallState.leaveRequested.store(1);
  network.join();
  watcher.join();
  PrintLine("over");
  return 0;
}
