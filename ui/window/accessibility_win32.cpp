// The window's accessible description bound to Active Accessibility (and
// through its proxy to UI Automation). The owner-drawn BUTTONs are named by
// their captions, which are their window texts, and disabled by
// EnableWindow; the two EDIT fields get their names and the form's hint
// through dynamic annotation (IAccPropServices); the camera and microphone
// buttons get the pressed state from a small property server that adds it to
// the state the system computes. The painted information without a control
// (status line or notice, status pill, tiles) is stood for by STATIC windows
// of no size, so they paint nothing: their window texts are their names, the
// status one is a polite live region that raises
// EVENT_OBJECT_LIVEREGIONCHANGED for each announcement.
#include "ui/window/accessibility_win32.h"

#include <initguid.h>  // defines the GUIDs oleacc.h declares, in this file only
#include <oleacc.h>

#include "ui/window/accessibility.h"
#include "ui/window/main_window_win32.h"
#include "ui/window/window_state.h"

namespace orvalen {
namespace {

// UI Automation's LiveSetting property, settable through annotation; the
// mingw-w64 headers do not name its GUID.
DEFINE_GUID(kLiveSettingProperty, 0xc12bcd8e, 0x2a8e, 0x4950, 0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d,
            0x58, 0xeb);
constexpr int32_t kLivePolite = 1;    // LiveSetting: Polite
constexpr int32_t kNodeIdBase = 100;  // child ids of the stand-ins: 100 + element

struct Win32Accessibility {
  IAccPropServices* props;               // null without COM or the service: window texts only
  int32_t joinedCom;                     // 1 = CoInitializeEx succeeded here (left in Release)
  HWND nodes[kAccessibleElements];       // 10.. : the stand-ins
  int32_t toggled[kAccessibleElements];  // the switches' pressed state as published
  int32_t statusRenamed;                 // 1 = the status text changed since the last announcement
};

Win32Accessibility gWin;  // window thread only

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

HWND ControlWindow(int32_t element) {
  if (element >= kStatusElement) return gWin.nodes[element];
  return static_cast<HWND>(gWindowState.controls[element]);
}

// The switches' state: what the system would say of a push button, and
// pressed while on. Static; COM reference counting does not apply.
struct ToggleStateServer final : IAccPropServer {
  HRESULT WINAPI QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IAccPropServer) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG WINAPI AddRef() override { return 2; }
  ULONG WINAPI Release() override { return 1; }
  HRESULT WINAPI GetPropValue(const BYTE* id, DWORD idLength, MSAAPROPID, VARIANT* value,
                              BOOL* hasProp) override {
    *hasProp = FALSE;
    VariantInit(value);
    HWND hwnd = nullptr;
    DWORD idObject = 0;
    DWORD idChild = 0;
    if (gWin.props == nullptr ||
        FAILED(gWin.props->DecomposeHwndIdentityString(id, idLength, &hwnd, &idObject, &idChild))) {
      return S_OK;
    }
    const int32_t control = ControlId(hwnd);
    if (control == 0) return S_OK;
    LONG state = STATE_SYSTEM_FOCUSABLE;
    if (GetFocus() == hwnd) state |= STATE_SYSTEM_FOCUSED;
    if (!IsWindowEnabled(hwnd)) state |= STATE_SYSTEM_UNAVAILABLE;
    if (!IsWindowVisible(hwnd)) state |= STATE_SYSTEM_INVISIBLE;
    if (gWin.toggled[control] == 1) state |= STATE_SYSTEM_PRESSED;
    value->vt = VT_I4;
    value->lVal = state;
    *hasProp = TRUE;
    return S_OK;
  }
};

ToggleStateServer gToggleState;

void AnnotateText(HWND hwnd, const MSAAPROPID& property, const char16_t* text) {
  if (gWin.props == nullptr || hwnd == nullptr) return;
  (void)gWin.props->SetHwndPropStr(hwnd, OBJID_CLIENT, CHILDID_SELF, property, Wide(text));
}

void AnnotateNumber(HWND hwnd, const MSAAPROPID& property, int32_t number) {
  if (gWin.props == nullptr || hwnd == nullptr) return;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = number;
  (void)gWin.props->SetHwndProp(hwnd, OBJID_CLIENT, CHILDID_SELF, property, v);
}

LONG NodeRole(int32_t element) {
  if (element == kStatusElement) return ROLE_SYSTEM_STATUSBAR;
  if (element == kCallSummaryElement) return ROLE_SYSTEM_STATICTEXT;
  return ROLE_SYSTEM_GRAPHIC;  // a participant's picture or placeholder
}

bool SameWindowText(HWND hwnd, const char16_t* text) {
  wchar_t current[kAccessibleNameUnits];
  const int n = GetWindowTextW(hwnd, current, kAccessibleNameUnits);
  int i = 0;
  for (; i < n && text[i] != 0; ++i) {
    if (static_cast<char16_t>(current[i]) != text[i]) return false;
  }
  return i == n && text[i] == 0;
}

}  // namespace

namespace {

void BindNow(HWND window) {
  gWin = Win32Accessibility{};
  // The annotation service is a COM object; the window thread may not have
  // joined COM yet (the video thread's codec joins its own apartment).
  gWin.joinedCom = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) ? 1 : 0;
  if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IAccPropServices, reinterpret_cast<void**>(&gWin.props)))) {
    gWin.props = nullptr;
  }
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
  for (int32_t element = kStatusElement; element < kAccessibleElements; ++element) {
    // No size and no WS_VISIBLE yet: a publish shows it; it never paints.
    HWND node = CreateWindowExW(
        0, L"STATIC", L"", WS_CHILD | SS_NOPREFIX, 0, 0, 0, 0, window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kNodeIdBase + element)), instance, nullptr);
    gWin.nodes[element] = node;
    AnnotateNumber(node, PROPID_ACC_ROLE, NodeRole(element));
  }
  AnnotateNumber(gWin.nodes[kStatusElement], kLiveSettingProperty, kLivePolite);
  if (gWin.props != nullptr) {
    for (int32_t id : {kCameraButton, kMicrophoneButton}) {
      HWND button = ControlWindow(id);
      if (button == nullptr) continue;
      const MSAAPROPID state = PROPID_ACC_STATE;
      (void)gWin.props->SetHwndPropServer(button, OBJID_CLIENT, CHILDID_SELF, &state, 1,
                                          &gToggleState, ANNO_THIS);
    }
  }
  ResetAccessibility();
  SyncAccessibility(0);
}

constexpr UINT_PTR kBindTimer = 0xA11;  // apart from the window's timers 1 and 2

void CALLBACK BindOnFirstTick(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  BindNow(window);
}

}  // namespace

void BindAccessibility(HWND window) {
  // Once the message loop runs, not inside WM_CREATE: joining COM and making
  // the annotation service there kept Wine from drawing the owner-drawn
  // buttons of a second window in the same prefix.
  gWin = Win32Accessibility{};
  if (SetTimer(window, kBindTimer, 0, BindOnFirstTick) == 0) BindNow(window);
}

void ReleaseAccessibility() {
  if (gWin.props != nullptr) {
    const MSAAPROPID field[] = {PROPID_ACC_NAME, PROPID_ACC_DESCRIPTION};
    for (int32_t id : {kNameEdit, kKeyEdit}) {
      if (HWND hwnd = ControlWindow(id)) {
        (void)gWin.props->ClearHwndProps(hwnd, OBJID_CLIENT, CHILDID_SELF, field, 2);
      }
    }
    const MSAAPROPID state = PROPID_ACC_STATE;
    for (int32_t id : {kCameraButton, kMicrophoneButton}) {
      if (HWND hwnd = ControlWindow(id)) {
        (void)gWin.props->ClearHwndProps(hwnd, OBJID_CLIENT, CHILDID_SELF, &state, 1);
      }
    }
    const MSAAPROPID node[] = {PROPID_ACC_ROLE, kLiveSettingProperty};
    for (int32_t element = kStatusElement; element < kAccessibleElements; ++element) {
      if (gWin.nodes[element] != nullptr) {
        (void)gWin.props->ClearHwndProps(gWin.nodes[element], OBJID_CLIENT, CHILDID_SELF, node, 2);
      }
    }
    gWin.props->Release();
    gWin.props = nullptr;
  }
  if (gWin.joinedCom == 1) CoUninitialize();
  gWin.joinedCom = 0;
}

void PublishAccessibleElement(int32_t element, const AccessibleElement& a) {
  HWND hwnd = ControlWindow(element);
  if (hwnd == nullptr) return;
  if (element == kNameEdit || element == kKeyEdit) {
    AnnotateText(hwnd, PROPID_ACC_NAME, a.name);
    AnnotateText(hwnd, PROPID_ACC_DESCRIPTION, a.description);
    return;
  }
  if (element < kStatusElement) {
    // Name (the caption) and enabled state are the button's own; only the
    // pressed state is added.
    if (a.role == AccessibleRole::kToggleButton && gWin.toggled[element] != a.toggled) {
      gWin.toggled[element] = a.toggled;
      NotifyWinEvent(EVENT_OBJECT_STATECHANGE, hwnd, OBJID_CLIENT, CHILDID_SELF);
    }
    return;
  }
  if (!SameWindowText(hwnd, a.name)) {
    SetWindowTextW(hwnd, Wide(a.name));  // raises EVENT_OBJECT_NAMECHANGE
    if (element == kStatusElement) gWin.statusRenamed = 1;
  }
  ShowWindow(hwnd, a.shown == 1 ? SW_SHOWNA : SW_HIDE);
}

void AnnounceStatus(const char16_t* text) {
  HWND node = gWin.nodes[kStatusElement];
  if (node == nullptr) return;
  // The same text said again: it changes to nothing and back, so that it is
  // heard again.
  if (gWin.statusRenamed == 0) {
    SetWindowTextW(node, L"");
    SetWindowTextW(node, Wide(text));
  }
  gWin.statusRenamed = 0;
  NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, node, OBJID_CLIENT, CHILDID_SELF);
}

}  // namespace orvalen
