// Windows entry: the command line is split by CommandLineToArgvW on
// GetCommandLineW and each argument converted to UTF-8 for the portable core.
// The program is built for the GUI subsystem, so starting the desktop client
// opens no console window; the server and the probe find their standard
// error (and output) as described at ConnectStandardStreams.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/entry.h"
#include "base/utf.h"

namespace {

constexpr int kMaxArgs = 8;            // only arguments 1 and 2 are ever read
constexpr size_t kMaxArgBytes = 1024;  // longer arguments are cut off

bool Usable(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Points `stream` (descriptor `fd`, 1 or 2) at the console. freopen is the
// documented way; Wine's C runtime refuses to reopen a stream that started
// without a handle, so there the descriptor is replaced underneath it.
void ReopenOnConsole(FILE* stream, int fd, DWORD which) {
  if (std::freopen("CONOUT$", "w", stream) == nullptr) {
    const HANDLE h =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const int console = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_TEXT);
    if (console < 0) {
      CloseHandle(h);
      return;
    }
    const int moved = _dup2(console, fd);
    _close(console);
    if (moved != 0) return;
    stream->_file = fd;
  }
  SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  std::setvbuf(stream, nullptr, _IONBF, 0);
}

// A GUI-subsystem process gets no console. Handles handed over by the parent
// (a script's redirection, a pipe, a service manager's log file) are used as
// they are; a stream without one goes to the console of the parent when it
// has one (a command prompt), else nowhere, as a console program's would.
void ConnectStandardStreams() {
  const bool out = Usable(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool err = Usable(GetStdHandle(STD_ERROR_HANDLE));
  if (out && err) return;
  // Already attached (ERROR_ACCESS_DENIED; Wine attaches a GUI program
  // started from a console): the console is there to use.
  if (AttachConsole(ATTACH_PARENT_PROCESS) == 0 && GetLastError() != ERROR_ACCESS_DENIED) return;
  if (!out) ReopenOnConsole(stdout, 1, STD_OUTPUT_HANDLE);
  if (!err) ReopenOnConsole(stderr, 2, STD_ERROR_HANDLE);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** wargs = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wargs == nullptr) return 1;
  static char storage[kMaxArgs][kMaxArgBytes];
  const char* args[kMaxArgs];
  const int n = count < kMaxArgs ? count : kMaxArgs;
  for (int i = 0; i < n; ++i) {
    const auto* w = reinterpret_cast<const char16_t*>(wargs[i]);
    size_t units = orvalen::Utf16Length(w);
    size_t bytes = orvalen::Utf16ToUtf8(w, units, storage[i], kMaxArgBytes - 1);
    storage[i][bytes] = 0;  // an unconvertible argument becomes empty
    args[i] = storage[i];
  }
  LocalFree(wargs);
  if (orvalen::IsConsoleMode(n, args)) ConnectStandardStreams();
  return orvalen::RunOrvalen(n, args);
}
