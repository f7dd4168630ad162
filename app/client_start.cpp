// Client start-up for the desktop modes and the probe: the mode's fields of
// gCallState are written here before any other client thread exists.
#include "app/client_start.h"

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "call/call_state.h"
#include "client/call_session.h"
#include "client/probe_setup.h"
#include "ui/window/main_window.h"
#include "video/video_uplink.h"

namespace orvalen {

namespace {

constexpr int32_t kProbeMinimumSignals = 5;
constexpr int kExitKey = 3;
constexpr int kExitVideoThread = 4;
constexpr int kExitProbeFailed = 5;

// The video thread runs for the life of the process. Returns false when it
// cannot be created.
bool StartVideoThread() {
  try {
    std::thread(RunVideoUplink).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

int StartClient(int argc, const char* const* argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "--local") == 0) gCallState.serverPort = kDefaultServerPort;
  // gCallState.lock is a constant-initialised std::mutex: ready before main.
  const bool probe = std::strcmp(mode, "--probe") == 0;
  if (probe) {
    gCallState.probeMode = 1;
    gCallState.serverPort = argc > 2 ? ParsePortArgument(argv[2]) : 0;
    // The key's value is never echoed, not even when it is refused.
    if (LoadSessionKey(std::getenv("ORVALEN_KEY"), gCallState.sessionKey) == 0) return kExitKey;
    gCallState.cameraOn.store(1);
    std::memcpy(gCallState.localName, kProbeName, sizeof(kProbeName));
  }
  if (!StartVideoThread()) return kExitVideoThread;
  if (!probe) return RunMainWindow();
  (void)RunCallSession();
  // Counted signals pass only if the connection also lasted until the
  // sender's own close at the end of the run: a drop before it fails.
  const bool passed = gCallState.probeCompleted.load() != 0 &&
                      gCallState.probeVideoCount.load() >= kProbeMinimumSignals &&
                      gCallState.probeAudioCount.load() >= kProbeMinimumSignals;
  return passed ? 0 : kExitProbeFailed;
}

}  // namespace orvalen
