// Stands in for a running desktop program in the installer test: one
// top-level window of the program's window class "Orvalen". It ends when
// the window is closed (WM_CLOSE), as the program does, or with --stay it
// ignores WM_CLOSE like a program that does not want to go. Once its window
// exists it creates the file READY, so the test knows the installer can see
// it.
//   window_stand_in READY [--stay]
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr int kWindowAttempts = 20;
constexpr DWORD kWindowRetryMs = 500;

bool g_stay = false;

LRESULT CALLBACK StandInProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      if (!g_stay) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Exit codes: 2 usage, 3 class, 4 window, 5 ready file.
  if (argc < 2) return 2;
  g_stay = argc > 2 && std::wcscmp(argv[2], L"--stay") == 0;
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = StandInProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"Orvalen";
  if (RegisterClassW(&windowClass) == 0) return 3;
  // The first window of a fresh Wine prefix waits for Wine's desktop
  // process, which a busy machine may not have ready in time: try again.
  HWND window = nullptr;
  for (int attempt = 0; attempt < kWindowAttempts && window == nullptr; ++attempt) {
    if (attempt > 0) Sleep(kWindowRetryMs);
    window = CreateWindowExW(0, L"Orvalen", L"Orvalen", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
                             nullptr, nullptr, windowClass.hInstance, nullptr);
  }
  if (window == nullptr) {
    std::fwprintf(stderr, L"CreateWindowExW failed: error %lu\n", GetLastError());
    return 4;
  }
  HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 5;
  CloseHandle(ready);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
