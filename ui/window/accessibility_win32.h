// The Win32 window's accessibility binding (accessibility_win32.cpp).
// Platform file: included only by the Win32 window files. Window thread only.
#pragma once
#include <windows.h>

namespace orvalen {

// Joins COM on the window thread, names the fields through dynamic
// annotation, gives the two switches their pressed state, makes the stand-in
// elements for the painted information, then publishes the whole
// description. Call once, after the controls exist.
void BindAccessibility(HWND window);

// Clears the annotations and leaves COM (WM_DESTROY, before the controls go).
void ReleaseAccessibility();

}  // namespace orvalen
