// The process's one CallState and the notices the call threads post to the
// window. With no window registered (probe mode, or before the window
// exists) every notice is skipped.
#include "call/call_state.h"

namespace orvalen {
namespace {

void Post(uint32_t message, const char16_t* text) {
  void* window = gCallState.mainWindow.load();
  NoticeSink sink = gCallState.noticeSink.load();
  if (window != nullptr && sink != nullptr) sink(window, message, text);
}

}  // namespace

CallState gCallState;

void RegisterNoticeSink(void* window, NoticeSink sink) {
  // The sink first: a call thread that sees the window also sees its sink.
  if (window == nullptr) gCallState.mainWindow.store(nullptr);
  gCallState.noticeSink.store(sink);
  gCallState.mainWindow.store(window);
}

void PostCallStatus(const char16_t* text) { Post(WM_CALL_STATUS, text); }

void PostCallChanged() { Post(WM_CALL_CHANGED, nullptr); }

void PostCallOver() { Post(WM_CALL_OVER, nullptr); }

}  // namespace orvalen
