// Commands, shortcuts, timers and notifications of the main window. The
// window writes CallState flags with atomic exchanges; the camera switch
// changes its four fields together under the lock the video thread
// publishes pictures under.
#include "ui/window/commands.h"

#include <cstdio>

#include "call/call_state.h"
#include "client/transport.h"
#include "ui/window/accessibility.h"
#include "ui/window/controls.h"
#include "ui/window/join_form.h"
#include "ui/window/window_shell.h"
#include "ui/window/window_state.h"
#include "ui/window/window_texts.h"

namespace orvalen {

constexpr size_t kAdminUrlBytes = 320;  // "https://" + a host name of up to 253 + "/admin"

const char* AdminPageUrl(int32_t serverPort) {
  if (serverPort != 0) {
    static char localUrl[kAdminUrlBytes];
    std::snprintf(localUrl, sizeof(localUrl), "http://127.0.0.1:%d/admin",
                  static_cast<int>(serverPort));
    return localUrl;
  }
  // The public host is a build setting; the address is made once.
  static char publicUrl[kAdminUrlBytes];
  if (publicUrl[0] == 0)
    std::snprintf(publicUrl, sizeof(publicUrl), "https://%s/admin", kPublicHostName);
  return publicUrl;
}

Shortcut ShortcutForKey(const KeyDown& key, int32_t inCall, int32_t fullScreen) {
  if (key.alt == 1 && key.ctrl == 0) return {ShortcutAction::kNone, 0};  // a system key-down
  if (inCall == 0) {
    // Every Enter counts here, auto-repeat included.
    if (key.key == ShortcutKey::kReturn && key.toAdmin == 0) {
      return {ShortcutAction::kSubmitJoin, 0};
    }
    return {ShortcutAction::kNone, 0};
  }
  int32_t command = 0;
  if (key.key == ShortcutKey::kF11) {
    command = kFullScreenButton;
  } else if (key.key == ShortcutKey::kEscape && fullScreen == 1) {
    command = kFullScreenButton;
  } else if (key.key == ShortcutKey::kD && key.ctrl == 1) {
    command = kMicrophoneButton;
  } else if (key.key == ShortcutKey::kE && key.ctrl == 1) {
    command = kCameraButton;
  }
  if (command == 0) return {ShortcutAction::kNone, 0};
  if (key.repeat == 1) return {ShortcutAction::kSwallow, 0};
  return {ShortcutAction::kCommand, command};
}

int32_t HandleShortcutKey(const KeyDown& key) {
  const Shortcut shortcut = ShortcutForKey(key, gWindowState.inCall, gWindowState.fullScreen);
  switch (shortcut.action) {
    case ShortcutAction::kNone:
      return 0;
    case ShortcutAction::kSwallow:
      return 1;
    case ShortcutAction::kCommand:
      HandleCommand(shortcut.command);
      return 1;
    case ShortcutAction::kSubmitJoin:
      NoteAccessibleUserAction();
      SubmitJoinForm();
      SyncAccessibility(0);
      return 1;
  }
  return 0;
}

static bool CallSwitchesAllowed() {
  return gCallState.connected.load() == 1 && gCallState.leaveRequested.load() == 0;
}

static void ToggleCamera() {
  int32_t on;
  {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    gCallState.changeCounter.fetch_add(1);
    on = gCallState.cameraOn.load() == 0 ? 1 : 0;
    gCallState.cameraOn.store(on);
    gCallState.slots[kPreviewSlot].hasVideo = 0;
    gCallState.pendingJpegLength = 0;
  }
  gWindowState.statusText = on == 1 ? kTextCameraOn : kTextCameraOff;
}

static void ToggleMicrophone() {
  // Only the window thread sets it; the call threads only clear it.
  const int32_t on = gCallState.microphoneOn.load() == 0 ? 1 : 0;
  (void)gCallState.microphoneOn.exchange(on);
  gWindowState.statusText = on == 1 ? kTextMicrophoneOn : kTextMuted;
}

static void Leave() {
  (void)gCallState.leaveRequested.exchange(1);
  (void)gCallState.cameraOn.exchange(0);
  (void)gCallState.microphoneOn.exchange(0);
  gWindowState.statusText = kTextLeaving;
}

void ToggleFullScreen() {
  if (gWindowState.inCall == 0) return;  // full screen exists only on the call screen
  gWindowState.fullScreen = gWindowState.fullScreen == 0 ? 1 : 0;
  if (gWindowState.fullScreen == 1) {
    EnterFullScreenPlacement();
  } else {
    LeaveFullScreenPlacement();
  }
  LayoutControls();
}

void HandleFullScreenStateChanged(int32_t fullScreenNow) {
  if (fullScreenNow != 0 || gWindowState.fullScreen == 0) return;
  gWindowState.fullScreen = 0;
  LeaveFullScreenPlacement();  // frame and the earlier place, as command 9 leaves
  LayoutControls();            // "Full screen" again
}

ButtonKeyEffect ButtonKeyDown(ButtonKey key, int32_t pressed) {
  switch (key) {
    case ButtonKey::kSpace:
      return pressed == 1 ? ButtonKeyEffect::kConsume : ButtonKeyEffect::kPress;
    case ButtonKey::kReturn:
      return ButtonKeyEffect::kDefault;
    case ButtonKey::kOther:
      break;
  }
  return ButtonKeyEffect::kNone;
}

ButtonKeyEffect ButtonKeyUp(ButtonKey key, int32_t pressed) {
  if (key == ButtonKey::kSpace && pressed == 1) return ButtonKeyEffect::kClick;
  return ButtonKeyEffect::kNone;
}

void RunButtonKeyEffect(int32_t id, ButtonKeyEffect effect) {
  if (effect == ButtonKeyEffect::kClick) HandleCommand(id);
  if (effect == ButtonKeyEffect::kDefault) HandleCommand(kDialogDefaultId);
}

void HandleCommand(int32_t id) {
  NoteAccessibleUserAction();
  switch (id) {
    case kJoinButton:
      if (gWindowState.inCall == 0) SubmitJoinForm();
      break;
    case kAdminButton:
      OpenInBrowser(AdminPageUrl(gCallState.serverPort));
      break;
    case kCameraButton:
      if (CallSwitchesAllowed()) ToggleCamera();
      break;
    case kMicrophoneButton:
      if (CallSwitchesAllowed()) ToggleMicrophone();
      break;
    case kLeaveButton:
      Leave();
      break;
    case kFitButton:
      gWindowState.fitVideo = gWindowState.fitVideo == 0 ? 1 : 0;
      break;
    case kFullScreenButton:
      ToggleFullScreen();
      break;
    default:
      break;
  }
  // After every command, also one whose condition failed: the status text
  // of a command lasts 2700 ms, and the buttons follow the flags. The repaint
  // comes with WM_CALL_CHANGED.
  StartWindowTimer(kStatusTimer, kCommandStatusMs);
  PostCallChanged();
  SyncAccessibility(0);
}

void HandleTimer(int32_t id) {
  if (id == kStatusTimer) {
    KillWindowTimer(kStatusTimer);
    // A text about a lost connection stays until the connection is back.
    if (gWindowState.inCall == 1 && gCallState.connected.load() == 1) {
      gWindowState.statusText = kTextEmpty;
    }
  }
  RepaintWindow();
  SyncAccessibility(0);
}

void HandleFieldFocusChanged() { RepaintWindow(); }

void HandleCallStatus(const char16_t* text) {
  gWindowState.statusText = text;
  if (gWindowState.inCall == 1) StartWindowTimer(kStatusTimer, kWorkerStatusMs);
  RepaintWindow();
}

void HandleCallChanged() {
  if (gWindowState.inCall == 1) RefreshCallButtons();
  RepaintWindow();
}

void HandleCallOver() {
  // Full screen never outlives the call: leave it while inCall is still 1.
  if (gWindowState.fullScreen == 1) ToggleFullScreen();
  KillWindowTimer(kClockTimer);
  KillWindowTimer(kStatusTimer);
  gWindowState.inCall = 0;
  LayoutControls();
  FocusControl(kKeyEdit);
}

void HandleWindowNotice(uint32_t message, const char16_t* text) {
  switch (message) {
    case WM_CALL_STATUS:
      HandleCallStatus(text != nullptr ? text : kTextEmpty);
      break;
    case WM_CALL_CHANGED:
      HandleCallChanged();
      break;
    case WM_CALL_OVER:
      HandleCallOver();
      break;
    default:
      break;
  }
  // A screen reader hears each status as it comes.
  SyncAccessibility(message == WM_CALL_STATUS ? 1 : 0);
}

void HandleWindowDestroyed() { gCallState.leaveRequested.store(1); }

}  // namespace orvalen
