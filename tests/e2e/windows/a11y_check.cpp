// What a screen reader on Windows reads from the Orvalen window through
// Active Accessibility: for each child window of the top-level window titled
// "Orvalen", one line "id<TAB>class<TAB>role<TAB>state<TAB>name<TAB>description"
// (UTF-8, role and state as numbers, absent texts empty). Exit code 0 after
// the lines, 2 when no such window exists, 3 when COM cannot start.
#include <windows.h>
#include <initguid.h>  // IID_IAccessible defined here, not taken from the DLL import
#include <oleacc.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  if (text == nullptr) return "";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return "";
  std::string out(static_cast<size_t>(bytes - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string Text(HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*), IAccessible* acc) {
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR text = nullptr;
  if (FAILED((acc->*get)(self, &text)) || text == nullptr) return "";
  std::string out = Utf8(text);
  SysFreeString(text);
  return out;
}

long Number(HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, VARIANT*), IAccessible* acc) {
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT value;
  VariantInit(&value);
  if (FAILED((acc->*get)(self, &value)) || value.vt != VT_I4) return -1;
  return value.lVal;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  wchar_t className[64] = {};
  GetClassNameW(child, className, 64);
  IAccessible* acc = nullptr;
  const HRESULT hr = AccessibleObjectFromWindow(child, static_cast<DWORD>(OBJID_CLIENT),
                                                IID_IAccessible, reinterpret_cast<void**>(&acc));
  if (FAILED(hr) || acc == nullptr) {
    std::printf("%ld\t%s\t-1\t-1\t\t%08lx\n", static_cast<long>(GetDlgCtrlID(child)),
                Utf8(className).c_str(), static_cast<unsigned long>(hr));
    return TRUE;
  }
  std::printf("%ld\t%s\t%ld\t%ld\t%s\t%s\n", static_cast<long>(GetDlgCtrlID(child)),
              Utf8(className).c_str(), Number(&IAccessible::get_accRole, acc),
              Number(&IAccessible::get_accState, acc), Text(&IAccessible::get_accName, acc).c_str(),
              Text(&IAccessible::get_accDescription, acc).c_str());
  acc->Release();
  return TRUE;
}

}  // namespace

int wmain() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
  HWND window = FindWindowW(L"Orvalen", L"Orvalen");
  if (window == nullptr) return 2;
  EnumChildWindows(window, PrintChild, 0);
  std::fflush(stdout);
  CoUninitialize();
  return 0;
}
