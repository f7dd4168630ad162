// Used until a platform window shell exists: no window can be made, and
// no notice sink is registered.
#include "ui/window/main_window.h"

namespace orvalen {

int RunMainWindow() { return 1; }

}  // namespace orvalen
