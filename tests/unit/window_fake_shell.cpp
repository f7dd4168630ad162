/*
 * Answers the window logic's shell calls by recording them in the global gFake, so that a test can
 * read back what the logic asked for. Input runs the other way: a test sets sizes, field texts and
 * results in gFake, calls the logic, then runs DeliverNotices to hand the posted notices to
 * HandleWindowNotice. ResetWindowFixture has to come first, because gFake, gWindowState and
 * gCallState are shared by the tests and the notice sink is registered there.
 */
#include "tests/unit/window_fake_shell.h"

#include <cstring>

#include "call/call_state.h"
#include "ui/window/commands.h"

namespace orvalen {

FakeShell gFake;

static int32_t gFakeWindow;  // the address stands for the window handle

// The notice sink the fixture registers, as the shell does at start.
static void RecordNotice(void* window, uint32_t message, const char16_t* text) {
  // A notice for another window is dropped. Only the text pointer is kept, so the text must live
  // until the notice is delivered.
  if (window == &gFakeWindow) gFake.notices.push_back({message, text});
}

void ResetWindowFixture(int32_t clientWidth, int32_t clientHeight, int32_t dpi) {
  gFake = FakeShell{};
  gFake.clientWidth = clientWidth;
  gFake.clientHeight = clientHeight;
  gFake.callThreadResult = 1;
  // A zeroed control would read as disabled, and a first EnableControl(id, 1) would then count as
  // a change.
  for (FakeControl& c : gFake.controls) c.enabled = 1;
  gWindowState.clientWidth = 0;
  gWindowState.clientHeight = 0;
  gWindowState.dpi = dpi;
  gWindowState.inCall = 0;
  gWindowState.fullScreen = 0;
  gWindowState.fitVideo = 0;
  gWindowState.callClockStart = 0;
  gWindowState.statusText = u"";
  RegisterNoticeSink(&gFakeWindow, RecordNotice);
  gCallState.serverPort = 0;
  gCallState.leaveRequested.store(0);
  gCallState.connected.store(0);
  gCallState.microphoneOn.store(0);
  gCallState.cameraOn.store(0);
  gCallState.changeCounter.store(0);
  gCallState.pendingJpegLength = 0;
  gCallState.slots[kPreviewSlot].hasVideo = 0;
  gCallState.sessionKey[0] = 0;
  gCallState.localName[0] = 0;
  gCallState.roomTitle[0] = 0;
  for (ParticipantSlot& slot : gCallState.slots) {
    slot.name[0] = 0;
    slot.hasVideo = 0;
  }
  ResetAccessibility();
}

void SetFieldText(int32_t id, const char16_t* text) {
  size_t n = 0;
  // Leaves room for the terminator: at most 127 of the 128 units are filled and the rest is cut.
  while (text[n] != 0 && n + 1 < 128) {
    gFake.controls[id].text[n] = text[n];
    ++n;
  }
  gFake.controls[id].text[n] = 0;
}

void DeliverNotices() {
  // Handlers may post again (a command posts WM_CALL_CHANGED).
  for (size_t i = 0; i < gFake.notices.size(); ++i) {
    // A copy, because a handler that posts again can make the vector grow and move its elements.
    const FakeNotice notice = gFake.notices[i];
    HandleWindowNotice(notice.message, notice.text);
  }
  gFake.notices.clear();
}

int32_t ReadClientSize(int32_t* width, int32_t* height) {
  // A minimised window fails here and leaves the caller's width and height untouched.
  if (gFake.clientWidth == 0 || gFake.clientHeight == 0) return 0;
  *width = gFake.clientWidth;
  *height = gFake.clientHeight;
  return 1;
}

void PlaceControl(int32_t id, int32_t visible, ControlRect rect) {
  gFake.controls[id].visible = visible;
  gFake.controls[id].rect = rect;
}

size_t ReadControlText(int32_t id, char16_t* dst, size_t maxUnits) {
  size_t n = 0;
  while (gFake.controls[id].text[n] != 0 && n + 1 < maxUnits) {
    dst[n] = gFake.controls[id].text[n];
    ++n;
  }
  dst[n] = 0;
  return n;
}

void SetControlText(int32_t id, const char16_t* text) {
  SetFieldText(id, text);
  ++gFake.controls[id].textSets;
}

void EnableControl(int32_t id, int32_t enabled) {
  if (gFake.controls[id].enabled != enabled) ++gFake.controls[id].enableSets;
  gFake.controls[id].enabled = enabled;
}

void FocusControl(int32_t id) { gFake.focus = id; }

void RepaintWindow() { ++gFake.repaints; }

void StartWindowTimer(int32_t id, uint32_t ms) {
  gFake.timerRunning[id] = 1;
  gFake.timerPeriod[id] = ms;
  ++gFake.timerStarts[id];
}

void KillWindowTimer(int32_t id) { gFake.timerRunning[id] = 0; }

void OpenInBrowser(const char* url) { gFake.openedUrl = url; }

void EnterFullScreenPlacement() { ++gFake.enterFullScreen; }

void LeaveFullScreenPlacement() {
  ++gFake.leaveFullScreen;
  // Taken during the call, so a test can tell whether inCall was cleared before or after the
  // placement came back.
  gFake.inCallAtLeave = gWindowState.inCall;
}

void PublishAccessibleElement(int32_t element, const AccessibleElement& a) {
  gFake.accessible[element] = a;
  ++gFake.publishes[element];
}

void AnnounceStatus(const char16_t* text) { gFake.announced.emplace_back(text); }

int32_t StartCallThread() {
  ++gFake.callThreadStarts;
  return gFake.callThreadResult;
}

}  // namespace orvalen
