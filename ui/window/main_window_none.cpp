// Used until a platform window shell exists: no window can be made, and
// notices have nowhere to go.
#include "client/call_state.h"
#include "ui/window/main_window.h"

namespace orvalen {

int RunMainWindow() { return 1; }

void PostWindowNotice(void*, uint32_t, const char16_t*) {}

}  // namespace orvalen
