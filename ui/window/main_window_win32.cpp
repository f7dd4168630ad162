// The main window on Windows: the window class "Orvalen", the message loop
// with the keyboard shortcuts ahead of the dialog keyboard interface,
// MainWindowProc, and the platform services the portable window logic asks
// for (window_shell.h). The behaviour itself is in commands.cpp,
// controls.cpp and join_form.cpp; this file only turns messages into calls
// of that logic and its requests into Win32 calls. Window thread only,
// except PostNotice, which the call threads call.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>

#include "base/utf.h"
#include "call/call_state.h"
#include "ui/window/commands.h"
#include "ui/window/controls.h"
#include "ui/window/main_window.h"
#include "ui/window/main_window_win32.h"
#include "ui/window/system_dpi_win32.h"
#include "ui/window/window_shell.h"
#include "ui/window/window_state.h"
#include "ui/window/window_texts.h"

namespace orvalen {
namespace {

constexpr wchar_t kClassName[] = L"Orvalen";
constexpr wchar_t kTitle[] = L"Orvalen";
constexpr int32_t kIconResource = 101;
// WS_OVERLAPPEDWINDOW without WS_OVERLAPPED: caption, system menu, thick
// frame, minimise and maximise boxes; taken away in full screen.
constexpr LONG_PTR kFrameStyles = 0x00CF0000;
constexpr size_t kUrlUnits = 512;
constexpr WPARAM kKeyAlreadyDown = 1u << 30;  // lParam bit of an auto-repeated key-down

static_assert(sizeof(WINDOWPLACEMENT) <= kSavedPlacementBytes);
static_assert(WM_CALL_STATUS > WM_APP && WM_CALL_OVER < 0xC000, "posted notices are WM_APP range");

// 1 while a WM_CALL_CHANGED is posted and not yet handled: the call threads
// ask for a refresh many times a second, and one waiting refresh already
// reads the newest flags.
std::atomic<int32_t> gChangedPending{0};

// 1 while the window's own full-screen placement moves it, so those moves
// are not taken for the window leaving full screen some other way.
int32_t gPlacing = 0;

HWND Control(int32_t id) { return static_cast<HWND>(gWindowState.controls[id]); }

ShortcutKey MapVirtualKey(WPARAM key) {
  switch (key) {
    case VK_RETURN:
      return ShortcutKey::kReturn;
    case VK_F11:
      return ShortcutKey::kF11;
    case VK_ESCAPE:
      return ShortcutKey::kEscape;
    case 'D':
      return ShortcutKey::kD;
    case 'E':
      return ShortcutKey::kE;
    default:
      // Also VK_PROCESSKEY: a key an input method is composing with.
      return ShortcutKey::kOther;
  }
}

// The call threads' notice sink: WM_CALL_STATUS, _CHANGED and _OVER are
// posted to the window. Any thread; notices posted after the window is gone
// are lost.
void PostNotice(void* window, uint32_t message, const char16_t* text) {
  if (message == WM_CALL_CHANGED && gChangedPending.exchange(1) == 1) return;
  if (PostMessageW(static_cast<HWND>(window), message, 0, reinterpret_cast<LPARAM>(text)) ==
          FALSE &&
      message == WM_CALL_CHANGED) {
    gChangedPending.store(0);
  }
}

bool KeyHeld(int virtualKey) { return (GetKeyState(virtualKey) & 0x8000) != 0; }

// The shortcut table on one queued WM_KEYDOWN. Returns true when consumed.
bool ApplyShortcut(const MSG& msg) {
  if (msg.message != WM_KEYDOWN) return false;
  const KeyDown key = {MapVirtualKey(msg.wParam), KeyHeld(VK_CONTROL) ? 1 : 0,
                       (static_cast<WPARAM>(msg.lParam) & kKeyAlreadyDown) != 0 ? 1 : 0,
                       msg.hwnd != nullptr && msg.hwnd == Control(kAdminButton) ? 1 : 0,
                       KeyHeld(VK_MENU) ? 1 : 0};
  return HandleShortcutKey(key) == 1;
}

// Something else than command 9 took the window out of full screen (a
// program or the system moved or sized it off its monitor's rectangle): the
// state, the caption and the next F11 follow. Minimising is not leaving.
void FollowFullScreenState(HWND window) {
  if (gWindowState.fullScreen == 0 || gPlacing == 1 || IsIconic(window) != FALSE) return;
  RECT r;
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  if (GetWindowRect(window, &r) == FALSE ||
      GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor) == FALSE) {
    return;
  }
  const RECT& m = monitor.rcMonitor;
  if (r.left == m.left && r.top == m.top && r.right == m.right && r.bottom == m.bottom) return;
  HandleFullScreenStateChanged(0);
}

void HandleCommandMessage(WPARAM wParam) {
  const WORD code = HIWORD(wParam);
  if (code == EN_SETFOCUS || code == EN_KILLFOCUS) {
    HandleFieldFocusChanged();
  } else if (code == 0) {
    HandleCommand(LOWORD(wParam));
  }
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      RegisterNoticeSink(window, PostNotice);
      CreateControls(window);
      return 0;
    case WM_DESTROY:
      HandleWindowDestroyed();
      ReleasePaintResources();
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (Control(kNameEdit) != nullptr) LayoutControls();
      return 0;
    case WM_WINDOWPOSCHANGED:
      FollowFullScreenState(window);
      return DefWindowProcW(window, message, wParam, lParam);  // sends WM_SIZE and WM_MOVE
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      if (dc != nullptr) PaintWindowOn(window, dc);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintWindowOn(window, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the painting covers the whole client area
    case WM_DRAWITEM:
      DrawButtonItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return 1;
    case WM_GETMINMAXINFO: {
      const ControlRect least = MinTrackSize(gWindowState.dpi);
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize.x = least.width;
      info->ptMinTrackSize.y = least.height;
      return 0;
    }
    case WM_CTLCOLOREDIT:
      return reinterpret_cast<LRESULT>(ColorEditField(reinterpret_cast<HDC>(wParam)));
    case WM_COMMAND:
      HandleCommandMessage(wParam);
      return 0;
    case WM_TIMER:
      HandleTimer(static_cast<int32_t>(wParam));
      return 0;
    case WM_CALL_STATUS:
      HandleWindowNotice(message, reinterpret_cast<const char16_t*>(lParam));
      return 0;
    case WM_CALL_CHANGED:
      gChangedPending.store(0);  // a change after this point posts again
      HandleWindowNotice(message, nullptr);
      return 0;
    case WM_CALL_OVER:
      HandleWindowNotice(message, nullptr);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The show command the process was started with, as WinMain receives it.
int ProcessShowCommand() {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  GetStartupInfoW(&startup);
  return (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
}

int RunWindow(HINSTANCE instance, int showCommand) {
  MakeProcessDpiAware();
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kClassName;
  if (RegisterClassW(&windowClass) == 0) return 1;

  gWindowState.dpi = ReadSystemDpi();
  const ControlRect size = DefaultWindowSize(gWindowState.dpi);
  HWND window =
      CreateWindowExW(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                      CW_USEDEFAULT, size.width, size.height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, showCommand);
  FocusControl(kNameEdit);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (ApplyShortcut(msg)) continue;
    if (IsDialogMessageW(window, &msg) != FALSE) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

// --- window_shell.h -------------------------------------------------------

int32_t ReadClientSize(int32_t* width, int32_t* height) {
  HWND window = MainWindowHandle();
  RECT rc;
  if (window == nullptr || IsIconic(window) != FALSE || GetClientRect(window, &rc) == FALSE) {
    return 0;
  }
  if (rc.right <= 0 || rc.bottom <= 0) return 0;
  *width = rc.right;
  *height = rc.bottom;
  return 1;
}

void PlaceControl(int32_t id, int32_t visible, ControlRect rect) {
  HWND control = Control(id);
  if (control == nullptr) return;
  ShowWindow(control, visible == 1 ? SW_SHOW : SW_HIDE);
  MoveWindow(control, rect.x, rect.y, rect.width, rect.height, TRUE);
}

size_t ReadControlText(int32_t id, char16_t* dst, size_t maxUnits) {
  dst[0] = 0;
  HWND control = Control(id);
  if (control == nullptr || maxUnits == 0) return 0;
  auto* wide = reinterpret_cast<wchar_t*>(dst);
  const int copied = GetWindowTextW(control, wide, static_cast<int>(maxUnits));
  if (copied <= 0) {
    dst[0] = 0;
    return 0;
  }
  size_t units = static_cast<size_t>(copied);
  // A cut between the halves of a surrogate pair drops the lone half.
  if (dst[units - 1] >= 0xD800 && dst[units - 1] <= 0xDBFF) --units;
  dst[units] = 0;
  return units;
}

void SetControlText(int32_t id, const char16_t* text) {
  HWND control = Control(id);
  if (control == nullptr) return;
  SetWindowTextW(control, reinterpret_cast<const wchar_t*>(text));
  InvalidateRect(control, nullptr, FALSE);
}

void EnableControl(int32_t id, int32_t enabled) {
  HWND control = Control(id);
  if (control == nullptr || (IsWindowEnabled(control) != FALSE) == (enabled == 1)) return;
  EnableWindow(control, enabled == 1 ? TRUE : FALSE);
}

void FocusControl(int32_t id) {
  HWND control = Control(id);
  if (control == nullptr) return;
  SetFocus(control);
  // A field keeps no old selection: the caret goes after its text.
  if (id == kNameEdit || id == kKeyEdit) {
    const LRESULT end = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(control, EM_SETSEL, static_cast<WPARAM>(end), end);
  }
}

void RepaintWindow() {
  HWND window = MainWindowHandle();
  if (window != nullptr) InvalidateRect(window, nullptr, FALSE);
}

void StartWindowTimer(int32_t id, uint32_t ms) {
  // SetTimer with a running id replaces it.
  HWND window = MainWindowHandle();
  if (window != nullptr) (void)SetTimer(window, static_cast<UINT_PTR>(id), ms, nullptr);
}

void KillWindowTimer(int32_t id) {
  HWND window = MainWindowHandle();
  if (window != nullptr) (void)KillTimer(window, static_cast<UINT_PTR>(id));
}

void OpenInBrowser(const char* url) {
  char16_t wide[kUrlUnits];
  const size_t units = Utf8ToUtf16(url, std::strlen(url), wide, kUrlUnits - 1);
  if (units == 0) return;
  wide[units] = 0;
  // Failures are ignored: the address stays on the dashboard's own page.
  (void)ShellExecuteW(MainWindowHandle(), L"open", reinterpret_cast<const wchar_t*>(wide), nullptr,
                      nullptr, SW_SHOWNORMAL);
}

void EnterFullScreenPlacement() {
  HWND window = MainWindowHandle();
  gPlacing = 1;
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  (void)GetWindowPlacement(window, &placement);
  std::memcpy(gWindowState.savedPlacement, &placement, sizeof(placement));
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  (void)GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  SetWindowLongPtrW(window, GWL_STYLE, GetWindowLongPtrW(window, GWL_STYLE) & ~kFrameStyles);
  // The whole monitor, not its work area: the task bar is covered too.
  const RECT& r = monitor.rcMonitor;
  SetWindowPos(window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_FRAMECHANGED);
  gPlacing = 0;
}

void LeaveFullScreenPlacement() {
  HWND window = MainWindowHandle();
  gPlacing = 1;
  WINDOWPLACEMENT placement;
  std::memcpy(&placement, gWindowState.savedPlacement, sizeof(placement));
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE) | kFrameStyles;
  // A window maximised before full screen still carries the maximised mark
  // on the monitor's rectangle; without it the placement maximises it anew
  // onto the work area (with the mark it would stay where full screen put it).
  if (placement.showCmd == SW_SHOWMAXIMIZED) style &= ~static_cast<LONG_PTR>(WS_MAXIMIZE);
  SetWindowLongPtrW(window, GWL_STYLE, style);
  (void)SetWindowPlacement(window, &placement);
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  gPlacing = 0;
}

int RunMainWindow() { return RunWindow(GetModuleHandleW(nullptr), ProcessShowCommand()); }

}  // namespace orvalen
