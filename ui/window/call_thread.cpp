// The network thread of one call, started by the join form. Detached: it
// reports its end with WM_CALL_OVER and is never joined.
#include <system_error>
#include <thread>

#include "client/call_session.h"
#include "ui/window/window_shell.h"

namespace orvalen {

int32_t StartCallThread() {
  try {
    std::thread([] { (void)RunCallSession(); }).detach();
    return 1;
  } catch (const std::system_error&) {
    return 0;
  }
}

}  // namespace orvalen
