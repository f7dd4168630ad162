// Run-time look-ups of the DPI functions of user32 (Windows 10 1607 and
// 1703 added them); older systems get the screen context's answer.
#include "ui/window/system_dpi_win32.h"

#include "ui/window/window_state.h"

namespace orvalen {
namespace {

using SetAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using GetDpiForSystemFn = UINT(WINAPI*)();
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using SetDpiAwareFn = BOOL(WINAPI*)();

// DPI_AWARENESS_CONTEXT_SYSTEM_AWARE, as a plain value: the handle type's
// definition depends on the headers' Windows version.
const HANDLE kSystemAwareContext = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

FARPROC User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 != nullptr ? GetProcAddress(user32, name) : nullptr;
}

template <typename Fn>
Fn Lookup(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(User32Function(name)));
}

}  // namespace

void MakeProcessDpiAware() {
  if (auto set = Lookup<SetAwarenessContextFn>("SetProcessDpiAwarenessContext")) {
    if (set(kSystemAwareContext) != FALSE) return;
  }
  // Vista's form: system aware as well.
  if (auto aware = Lookup<SetDpiAwareFn>("SetProcessDPIAware")) (void)aware();
}

int32_t ReadSystemDpi() {
  if (auto get = Lookup<GetDpiForSystemFn>("GetDpiForSystem")) {
    const UINT dpi = get();
    if (dpi != 0) return static_cast<int32_t>(dpi);
  }
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return kBaseDpi;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kBaseDpi;
}

int32_t ReadWindowDpi(HWND window) {
  if (auto get = Lookup<GetDpiForWindowFn>("GetDpiForWindow")) {
    const UINT dpi = get(window);
    if (dpi != 0) return static_cast<int32_t>(dpi);
  }
  return ReadSystemDpi();
}

}  // namespace orvalen
