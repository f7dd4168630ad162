// What the Win32 window files share: the main window's handle, the child
// controls with their fonts and brush, and the painting of the window and of
// the owner-drawn buttons on a device context. Platform file: included only
// by the Win32 window files. Window thread only.
#pragma once
#include <windows.h>

#include <cstdint>

namespace orvalen {

// The main window, set in WM_CREATE; null before.
[[nodiscard]] HWND MainWindowHandle();

// The WM_CREATE work: dpi from the window, the dark title bar, the five
// fonts, the edit brush, the nine controls with their fonts, text limits
// and hover tracking, and the first layout.
void CreateControls(HWND window);

// WM_DESTROY: the back buffer, the fonts and the edit brush are freed.
void ReleasePaintResources();

// WM_CTLCOLOREDIT: the fields' colours on `dc`; returns the edit brush.
[[nodiscard]] HBRUSH ColorEditField(HDC dc);

// WM_PAINT and WM_PRINTCLIENT: the whole client area onto `dc`.
void PaintWindowOn(HWND window, HDC dc);

// WM_DRAWITEM: one owner-drawn button.
void DrawButtonItem(const DRAWITEMSTRUCT& item);

// Frees the two surfaces that PaintWindowOn and DrawButtonItem reuse for
// every paint; the next paint makes them again.
void ReleasePaintSurfaces();

// The id (1..9) of the control `control`, or 0 when it is none of them.
[[nodiscard]] int32_t ControlId(HWND control);

}  // namespace orvalen
