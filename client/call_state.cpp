// The process's one CallState and the notices the call threads post to the
// window. With no window (probe mode, or before the window exists) every
// notice is skipped.
#include "client/call_state.h"

namespace orvalen {

CallState gCallState;

void PostCallStatus(const char16_t* text) {
  void* window = gCallState.mainWindow.load();
  if (window != nullptr) PostWindowNotice(window, WM_CALL_STATUS, text);
}

void PostCallChanged() {
  void* window = gCallState.mainWindow.load();
  if (window != nullptr) PostWindowNotice(window, WM_CALL_CHANGED, nullptr);
}

void PostCallOver() {
  void* window = gCallState.mainWindow.load();
  if (window != nullptr) PostWindowNotice(window, WM_CALL_OVER, nullptr);
}

}  // namespace orvalen
