// Windows entry: the command line is split by CommandLineToArgvW on
// GetCommandLineW and each argument converted to UTF-8 for the portable core.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "app/entry.h"
#include "base/utf.h"

namespace {

constexpr int kMaxArgs = 8;            // only arguments 1 and 2 are ever read
constexpr size_t kMaxArgBytes = 1024;  // longer arguments are cut off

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
  return orvalen::RunOrvalen(n, args);
}
