// The main window's child controls on Win32: the dark title bar, the five
// fonts, the edit brush, the two EDIT fields and the seven owner-drawn
// BUTTONs, and the buttons' hover tracking. Every control is made in
// CreateControls from the one table below (creation order is the Tab
// order). Window thread only.
#include <windows.h>
#include <commctrl.h>
#include <dwmapi.h>

#include "ui/render/join_screen.h"
#include "ui/render/palette.h"
#include "ui/render/surface.h"
#include "ui/render/surface_gdi.h"
#include "ui/window/accessibility_win32.h"
#include "ui/window/controls.h"
#include "ui/window/join_form.h"
#include "ui/window/main_window_win32.h"
#include "ui/window/system_dpi_win32.h"
#include "ui/window/window_state.h"
#include "ui/window/window_texts.h"

namespace orvalen {
namespace {

// Title-bar attributes the mingw-w64 headers do not name.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmBorderColor = 34;
constexpr DWORD kDwmCaptionColor = 35;
constexpr DWORD kDwmTextColor = 36;

constexpr UINT_PTR kButtonSubclassId = 1;

struct ControlRow {
  int32_t id;
  const wchar_t* className;
  DWORD style;  // besides WS_CHILD | WS_TABSTOP
  const char16_t* text;
  FontId font;
  int32_t textLimit;  // EDIT only; 0 for buttons
};

constexpr DWORD kFieldStyle = ES_AUTOHSCROLL;
constexpr DWORD kButtonStyle = BS_OWNERDRAW;

// The nine controls, in creation and Tab order.
constexpr ControlRow kControls[] = {
    {kNameEdit, L"EDIT", kFieldStyle, kTextEmpty, FontId::kBody, kNameFieldLimit},
    {kKeyEdit, L"EDIT", kFieldStyle, kTextEmpty, FontId::kKey, kKeyFieldLimit},
    {kJoinButton, L"BUTTON", kButtonStyle, kCaptionJoin, FontId::kBody, 0},
    {kAdminButton, L"BUTTON", kButtonStyle, kCaptionAdmin, FontId::kBody, 0},
    {kCameraButton, L"BUTTON", kButtonStyle, kCaptionStartVideo, FontId::kBody, 0},
    {kMicrophoneButton, L"BUTTON", kButtonStyle, kCaptionUnmute, FontId::kBody, 0},
    {kLeaveButton, L"BUTTON", kButtonStyle, kCaptionLeave, FontId::kBody, 0},
    {kFitButton, L"BUTTON", kButtonStyle, kCaptionFit, FontId::kBody, 0},
    {kFullScreenButton, L"BUTTON", kButtonStyle, kCaptionFullScreen, FontId::kBody, 0},
};

HWND gMainWindow = nullptr;

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

COLORREF ToColorRef(Color c) { return RGB(c.r, c.g, c.b); }

// The WindowState slot of each font, in FontId order.
void** FontSlot(FontId font) {
  switch (font) {
    case FontId::kBody:
      return &gWindowState.BodyFont;
    case FontId::kTitle:
      return &gWindowState.TitleFont;
    case FontId::kLabel:
      return &gWindowState.LabelFont;
    case FontId::kKey:
      return &gWindowState.KeyFont;
    case FontId::kButton:
      return &gWindowState.ButtonFont;
  }
  return &gWindowState.BodyFont;
}

void SetDarkTitleBar(HWND window) {
  const struct {
    DWORD attribute;
    DWORD value;
  } attributes[] = {
      {kDwmUseImmersiveDarkMode, 1},
      {kDwmCaptionColor, ToColorRef(ColorBackground)},
      {kDwmTextColor, ToColorRef(ColorAccent)},
      {kDwmBorderColor, ToColorRef(ColorBorder)},
  };
  // Systems without these attributes refuse them; the title bar then keeps
  // the system's look.
  for (const auto& a : attributes) {
    (void)DwmSetWindowAttribute(window, a.attribute, &a.value, sizeof(a.value));
  }
}

void RepaintControl(HWND control) { InvalidateRect(control, nullptr, FALSE); }

// Hover flag (GWLP_USERDATA) and hand cursor of every button.
LRESULT CALLBACK ButtonSubclassProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR, DWORD_PTR) {
  switch (message) {
    case WM_MOUSEMOVE:
      if (GetWindowLongPtrW(button, GWLP_USERDATA) == 0) {
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, button, 0};
        (void)TrackMouseEvent(&track);
        SetWindowLongPtrW(button, GWLP_USERDATA, 1);
        RepaintControl(button);
      }
      break;
    case WM_MOUSELEAVE:
      SetWindowLongPtrW(button, GWLP_USERDATA, 0);
      RepaintControl(button);
      break;
    case WM_SETCURSOR:
      SetCursor(LoadCursorW(nullptr, IDC_HAND));
      return TRUE;
    default:
      break;
  }
  return DefSubclassProc(button, message, wParam, lParam);
}

}  // namespace

HWND MainWindowHandle() { return gMainWindow; }

void CreateControls(HWND window) {
  gMainWindow = window;
  gWindowState.dpi = ReadWindowDpi(window);
  SetDarkTitleBar(window);
  for (int32_t i = 0; i < kFontCount; ++i) {
    const auto font = static_cast<FontId>(i);
    *FontSlot(font) = CreateWindowFont(font, gWindowState.dpi);
  }
  gWindowState.EditBrush = CreateSolidBrush(ToColorRef(ColorField));

  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
  for (const ControlRow& row : kControls) {
    // Created hidden and without a size: LayoutControls shows and places
    // them. The fields have no border: the join screen draws their boxes.
    HWND control = CreateWindowExW(
        0, row.className, Wide(row.text), WS_CHILD | WS_TABSTOP | row.style, 0, 0, 0, 0, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), instance, nullptr);
    gWindowState.controls[row.id] = control;
    if (control == nullptr) continue;  // nothing reports it; the window goes on without it
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(*FontSlot(row.font)), TRUE);
    if (row.textLimit > 0) {
      SendMessageW(control, EM_LIMITTEXT, static_cast<WPARAM>(row.textLimit), 0);
    } else {
      (void)SetWindowSubclass(control, ButtonSubclassProc, kButtonSubclassId, 0);
    }
  }
  LayoutControls();
  BindAccessibility(window);
}

void ReleasePaintResources() {
  ReleaseAccessibility();
  // The back buffer and the paint wrappers borrow the fonts: they go first.
  ReleaseBackBuffer(gWindowState);
  ReleasePaintSurfaces();
  void** owned[] = {&gWindowState.BodyFont,   &gWindowState.TitleFont, &gWindowState.KeyFont,
                    &gWindowState.ButtonFont, &gWindowState.LabelFont, &gWindowState.EditBrush};
  for (void** handle : owned) {
    if (*handle != nullptr) DeleteObject(static_cast<HGDIOBJ>(*handle));
    *handle = nullptr;
  }
}

HBRUSH ColorEditField(HDC dc) {
  SetBkColor(dc, ToColorRef(ColorField));
  SetTextColor(dc, ToColorRef(ColorText));
  return static_cast<HBRUSH>(gWindowState.EditBrush);
}

int32_t ControlId(HWND control) {
  if (control == nullptr) return 0;
  for (int32_t id = kNameEdit; id < kControlSlots; ++id) {
    if (gWindowState.controls[id] == control) return id;
  }
  return 0;
}

}  // namespace orvalen
