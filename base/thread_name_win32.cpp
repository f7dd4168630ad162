// SetThreadDescription exists from Windows 10 1607 on; it is looked up, so
// the program still starts on older systems, where threads stay unnamed.
#include <windows.h>

#include "base/thread_name.h"

namespace orvalen {

void NameCurrentThread(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set == nullptr) return;
  wchar_t wide[32];
  int n = 0;
  for (; name[n] != 0 && n < 31; ++n) wide[n] = static_cast<wchar_t>(name[n]);
  wide[n] = 0;
  (void)set(GetCurrentThread(), wide);
}

}  // namespace orvalen
