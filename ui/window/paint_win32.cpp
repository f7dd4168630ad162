// The Win32 window's painting: the client area (WM_PAINT, WM_PRINTCLIENT)
// and the owner-drawn buttons (WM_DRAWITEM), each through the portable
// painters on a GDI surface over the context Windows hands out, with the
// window's five fonts. One surface for the window and one for the buttons
// are made at the first paint and pointed at each new context, so no paint
// allocates. Window thread only.
#include <windows.h>

#include "call/call_state.h"
#include "ui/render/join_screen.h"
#include "ui/render/owner_button.h"
#include "ui/render/surface_gdi.h"
#include "ui/window/main_window_win32.h"
#include "ui/window/window_state.h"

namespace orvalen {
namespace {

Surface* gWindowSurface = nullptr;  // wraps the context of the current WM_PAINT
Surface* gButtonSurface = nullptr;  // wraps the context of the current WM_DRAWITEM

// The surface `slot` pointed at `dc`, made on first use with the window's
// fonts (in FontId order). Null when it cannot be made.
Surface* SurfaceOn(Surface** slot, HDC dc, int32_t width, int32_t height) {
  if (*slot != nullptr) {
    RewrapDeviceContext(**slot, dc, width, height);
    return *slot;
  }
  HFONT fonts[kFontCount];
  fonts[static_cast<int32_t>(FontId::kBody)] = static_cast<HFONT>(gWindowState.BodyFont);
  fonts[static_cast<int32_t>(FontId::kTitle)] = static_cast<HFONT>(gWindowState.TitleFont);
  fonts[static_cast<int32_t>(FontId::kLabel)] = static_cast<HFONT>(gWindowState.LabelFont);
  fonts[static_cast<int32_t>(FontId::kKey)] = static_cast<HFONT>(gWindowState.KeyFont);
  fonts[static_cast<int32_t>(FontId::kButton)] = static_cast<HFONT>(gWindowState.ButtonFont);
  *slot = WrapDeviceContext(dc, width, height, gWindowState.dpi, fonts);
  return *slot;
}

}  // namespace

void PaintWindowOn(HWND window, HDC dc) {
  Surface* s = SurfaceOn(&gWindowSurface, dc, gWindowState.clientWidth, gWindowState.clientHeight);
  if (s == nullptr) return;
  PaintWindow(*s, gWindowState.clientWidth, gWindowState.clientHeight, gWindowState.dpi,
              gWindowState, gCallState, ControlId(GetFocus()), IsIconic(window) != FALSE,
              GetTickCount64());
}

void DrawButtonItem(const DRAWITEMSTRUCT& item) {
  const RECT& rc = item.rcItem;
  Surface* s = SurfaceOn(&gButtonSurface, item.hDC, rc.right, rc.bottom);
  if (s == nullptr) return;
  wchar_t caption[kButtonCaptionUnits];
  if (GetWindowTextW(item.hwndItem, caption, kButtonCaptionUnits) <= 0) caption[0] = 0;
  const OwnerButtonItem button = {static_cast<int32_t>(item.CtlID),
                                  item.itemState,
                                  GetWindowLongPtrW(item.hwndItem, GWLP_USERDATA) == 1,
                                  {rc.left, rc.top, rc.right, rc.bottom},
                                  reinterpret_cast<const char16_t*>(caption)};
  DrawOwnerButton(*s, gWindowState.dpi, button, gWindowState, gCallState);
}

void ReleasePaintSurfaces() {
  DestroySurface(gWindowSurface);
  DestroySurface(gButtonSurface);
  gWindowSurface = nullptr;
  gButtonSurface = nullptr;
}

}  // namespace orvalen
