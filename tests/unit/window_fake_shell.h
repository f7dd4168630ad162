// A recording stand-in for the platform window shell (ui/window/window_shell.h)
// and the notice seam, so the portable window logic runs without a window on
// both platforms.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/window/accessibility.h"
#include "ui/window/window_shell.h"
#include "ui/window/window_state.h"

namespace orvalen {

struct FakeControl {
  int32_t visible;
  ControlRect rect;
  char16_t text[128];
  int32_t enabled;
  int32_t textSets;    // SetControlText calls
  int32_t enableSets;  // EnableControl calls that changed the state
};

struct FakeNotice {
  uint32_t message;
  const char16_t* text;
};

struct FakeShell {
  int32_t clientWidth;
  int32_t clientHeight;  // 0 x 0 = minimised
  FakeControl controls[kControlSlots];
  int32_t focus;
  int32_t repaints;
  int32_t timerRunning[3];
  uint32_t timerPeriod[3];
  int32_t timerStarts[3];
  const char* openedUrl;
  int32_t enterFullScreen;
  int32_t leaveFullScreen;
  int32_t inCallAtLeave;     // inCall when the placement was restored
  int32_t callThreadResult;  // what StartCallThread answers
  int32_t callThreadStarts;
  std::vector<FakeNotice> notices;                    // posted to the window, in order
  AccessibleElement accessible[kAccessibleElements];  // as last published
  int32_t publishes[kAccessibleElements];             // PublishAccessibleElement calls
  std::vector<std::u16string> announced;              // AnnounceStatus texts, in order
};

extern FakeShell gFake;

// Fresh fake, fresh WindowState and CallState fields the window uses, and a
// window registered with its notice sink.
void ResetWindowFixture(int32_t clientWidth, int32_t clientHeight, int32_t dpi);

// Sets a field's text as typed (UTF-16).
void SetFieldText(int32_t id, const char16_t* text);

// Delivers every posted notice to the window logic, as the message loop does.
void DeliverNotices();

}  // namespace orvalen
