// Starts a program the way a command prompt starts a GUI-subsystem program:
// from a process with a console of its own, handing the child no standard
// handles, and waits for it. Then reads back what the child left on that
// console. Prints "exit N" and the console's text to the standard output it
// was given (a pipe or file of the test script).
//   console_check.exe PROGRAM [ARGUMENTS...]
#include <windows.h>

#include <algorithm>
#include <string>

namespace {

constexpr SHORT kConsoleColumns = 120;
constexpr SHORT kConsoleRows = 40;

void Say(HANDLE out, const std::wstring& text) {
  char utf8[8192];
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8,
                                    sizeof(utf8), nullptr, nullptr);
  DWORD written = 0;
  WriteFile(out, utf8, static_cast<DWORD>(n), &written, nullptr);
}

std::wstring Quote(const wchar_t* arg) {
  std::wstring q = L"\"";
  for (const wchar_t* p = arg; *p != 0; ++p) {
    if (*p == L'"') q += L'\\';
    q += *p;
  }
  return q + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);  // the script's pipe
  if (argc < 2) {
    Say(report, L"usage: console_check PROGRAM [ARGUMENTS...]\n");
    return 64;
  }
  // A console of our own, whatever started us, so the child's text lands on
  // a screen buffer this process can read (under Wine only with a display).
  FreeConsole();
  if (AllocConsole() == 0) {
    Say(report, L"no console could be made\n");
    return 65;
  }
  const HANDLE screen = GetStdHandle(STD_OUTPUT_HANDLE);
  SetConsoleScreenBufferSize(screen, {kConsoleColumns, kConsoleRows});

  std::wstring line = Quote(argv[1]);
  for (int i = 2; i < argc; ++i) line += L" " + Quote(argv[i]);
  STARTUPINFOW start = {};
  start.cb = sizeof(start);
  start.dwFlags = STARTF_USESTDHANDLES;  // and all three left empty
  PROCESS_INFORMATION child = {};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                     &child) == 0) {
    Say(report, L"the program could not be started\n");
    return 66;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);

  static wchar_t text[kConsoleColumns * kConsoleRows];
  DWORD read = 0;
  if (ReadConsoleOutputCharacterW(screen, text, kConsoleColumns * kConsoleRows, {0, 0}, &read) ==
      0) {
    Say(report, L"the console could not be read\n");
    return 67;
  }
  std::wstring shown;
  for (DWORD row = 0; row * kConsoleColumns < read; ++row) {
    std::wstring r(text + row * kConsoleColumns,
                   std::min<DWORD>(kConsoleColumns, read - row * kConsoleColumns));
    r.erase(r.find_last_not_of(L' ') + 1);
    if (!r.empty()) shown += r + L"\n";
  }
  Say(report, L"exit " + std::to_wstring(code) + L"\n" + shown);
  return 0;
}
