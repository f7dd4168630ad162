// What the portable window logic asks of the platform window: one plain
// function per service, defined once per platform (main_window_gtk.cpp on
// Linux, the Win32 window file on Windows, a recording fake in the unit
// tests). Everything here runs on the window thread only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvalen {

// A child control's place in client coordinates, as MoveWindow takes it:
// left, top, width, height in pixels.
struct ControlRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// The client area's size in pixels. Returns 0 with nothing written while the
// window is minimised or has no size yet, else 1.
[[nodiscard]] int32_t ReadClientSize(int32_t* width, int32_t* height);

// Shows (visible 1) or hides a control and moves it to `rect`; the control
// repaints itself.
void PlaceControl(int32_t id, int32_t visible, ControlRect rect);

// Copies at most maxUnits - 1 UTF-16 units of a control's text (a field's
// contents, a button's caption) into dst, cut at a character boundary, and
// terminates it. Returns the units copied.
[[nodiscard]] size_t ReadControlText(int32_t id, char16_t* dst, size_t maxUnits);

// Replaces a button's caption (a constant static text) and repaints it.
void SetControlText(int32_t id, const char16_t* text);

// Enables (1) or disables (0) a control; no change when it already is.
void EnableControl(int32_t id, int32_t enabled);

// Gives the keyboard focus to a control. A text field gets the caret after
// its last character with nothing selected, as SetFocus leaves an EDIT
// control (Tab, the dialog keyboard's own move, selects the text instead).
void FocusControl(int32_t id);

// Asks for the whole client area to be painted again (without erasing).
void RepaintWindow();

// Starts window timer `id` with a period of `ms`, replacing a pending one
// of the same id. Timer 1 repeats; timer 2 is killed by its handler.
void StartWindowTimer(int32_t id, uint32_t ms);
void KillWindowTimer(int32_t id);

// Opens a web address in the user's browser; failures are ignored.
void OpenInBrowser(const char* url);

// Full-screen placement: Enter saves the window's place, size and maximised
// state and covers the nearest monitor without frame; Leave puts the frame
// and the saved placement back.
void EnterFullScreenPlacement();
void LeaveFullScreenPlacement();

// Starts the network thread of one call (RunCallSession) detached. Returns 1
// when it runs, 0 when it could not be created.
[[nodiscard]] int32_t StartCallThread();

}  // namespace orvalen
