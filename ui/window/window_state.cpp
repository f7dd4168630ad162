// The window thread's record, in static storage for the life of the process.
#include "ui/window/window_state.h"

namespace orvalen {

WindowState gWindowState;

}  // namespace orvalen
