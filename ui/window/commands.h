// The main window's behaviour, written once for every platform: the seven
// commands, the keyboard shortcuts, the two timers and the handling of the
// call threads' three notifications. The platform shell turns its events
// into these calls. Window thread only.
#pragma once
#include <cstdint>

namespace orvalen {

// Timers of the main window.
constexpr int32_t kClockTimer = 1;           // repaints while the call clock runs
constexpr int32_t kStatusTimer = 2;          // one shot: clears a command's or worker's text
constexpr uint32_t kClockTimerMs = 1000;     // period of timer 1
constexpr uint32_t kCommandStatusMs = 2700;  // timer 2 after every command
constexpr uint32_t kWorkerStatusMs = 4000;   // timer 2 after a worker's status in a call

// Keys the shortcuts look at; the shell maps its key codes to these. A key
// that an input method takes while composing (Win32 VK_PROCESSKEY; on GTK
// an Enter the text field's input method consumes) is kOther or never
// reaches the rules.
enum class ShortcutKey : int32_t { kOther, kReturn, kF11, kEscape, kD, kE };

// One key-down as the shortcut rules see it.
struct KeyDown {
  ShortcutKey key;
  int32_t ctrl;     // 1 = a Ctrl key is held
  int32_t repeat;   // 1 = the key was already down (auto-repeat)
  int32_t toAdmin;  // 1 = the key goes to the "Room admin" button
  int32_t alt;      // 1 = an Alt key is held
};

enum class ShortcutAction : int32_t {
  kNone,        // not a shortcut: normal key handling goes on
  kSwallow,     // a call-screen shortcut repeated: consumed without effect
  kCommand,     // run `command` as if its button was pressed
  kSubmitJoin,  // Enter on the join screen
};

struct Shortcut {
  ShortcutAction action;
  int32_t command;  // for kCommand: 5, 6 or 9
};

// The shortcut rules for a key-down on the screen given by inCall and
// fullScreen. F11 and Escape are tested before Ctrl. A key pressed with Alt
// held and Ctrl not held is a system key-down (the window menu's keys, Win32
// WM_SYSKEYDOWN), which no shortcut answers.
[[nodiscard]] Shortcut ShortcutForKey(const KeyDown& key, int32_t inCall, int32_t fullScreen);

// Applies the shortcut rules to a key-down. Returns 1 when the key was a
// shortcut (consumed), 0 when it goes on to the normal handling.
[[nodiscard]] int32_t HandleShortcutKey(const KeyDown& key);

// A command message: runs command `id` when its condition holds, then
// restarts timer 2 and posts WM_CALL_CHANGED, whatever the id.
void HandleCommand(int32_t id);

// Command 9's work; also run when a call ends in full screen.
void ToggleFullScreen();

// The window left (0) or entered (1) full screen, whoever did it: the window
// manager, the user through it, or ToggleFullScreen. When that is not what
// fullScreen says (full screen left some other way), fullScreen, the saved
// placement and the full-screen button's caption follow, so the next F11 or
// button press enters full screen again at once. Entering from outside is
// not followed: full screen belongs to the call screen's own command.
void HandleFullScreenStateChanged(int32_t fullScreenNow);

// The id the dialog keyboard interface sends for Enter on a push button (the
// dialog's default id, IDOK): it names no command, so only the rules after
// every command run.
constexpr int32_t kDialogDefaultId = 1;

// Keys a focused push button answers, as a dialog's push button does.
enum class ButtonKey : int32_t { kOther, kSpace, kReturn };

enum class ButtonKeyEffect : int32_t {
  kNone,     // not the button's key: normal handling goes on
  kPress,    // Space down: the button shows pressed
  kConsume,  // taken, nothing changes (Space auto-repeat or again while pressed)
  kClick,    // Space up while pressed: released, and its command runs once
  kDefault,  // Enter (every key-down, auto-repeat too): command kDialogDefaultId
};

// What a key-down or key-up does to the focused push button, which is
// `pressed` (1) by an earlier Space or not (0). Enter never clicks a button:
// on the join screen the Enter shortcut, which runs first, submits the form.
[[nodiscard]] ButtonKeyEffect ButtonKeyDown(ButtonKey key, int32_t pressed);
[[nodiscard]] ButtonKeyEffect ButtonKeyUp(ButtonKey key, int32_t pressed);

// Runs the command part of `effect` for button `id` (kClick: command id;
// kDefault: kDialogDefaultId; else nothing). The shell shows or clears the
// pressed look itself.
void RunButtonKeyEffect(int32_t id, ButtonKeyEffect effect);

// A window timer fired.
void HandleTimer(int32_t id);

// A field gained or lost the keyboard focus: the join screen shows which.
void HandleFieldFocusChanged();

// The three notifications, in the order the call threads posted them.
void HandleCallStatus(const char16_t* text);
void HandleCallChanged();
void HandleCallOver();
// Dispatches one posted notice (WM_CALL_STATUS, _CHANGED or _OVER).
void HandleWindowNotice(uint32_t message, const char16_t* text);

// The window is being destroyed: every call thread winds down.
void HandleWindowDestroyed();

// Where "Room admin" goes: the local dashboard when a server port is set,
// else the public host's over https. Static text.
[[nodiscard]] const char* AdminPageUrl(int32_t serverPort);

}  // namespace orvalen
