// The join form's checks and the start of a call. The key is the server's
// business only once it has the right shape: 32 hexadecimal digits.
#include "ui/window/join_form.h"

#include <cstring>

#include "base/utf.h"
#include "call/call_state.h"
#include "call/status_texts.h"
#include "ui/window/commands.h"
#include "ui/window/controls.h"
#include "ui/window/window_shell.h"
#include "ui/window/window_state.h"
#include "ui/window/window_texts.h"

namespace orvalen {

bool IsKeySpace(char16_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;      // tab, line feed, vertical tab, form feed, return
  if (c >= 0x2000 && c <= 0x200A) return true;  // the typographic spaces
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

static int32_t HexDigitLower(char16_t c) {
  if (c >= u'0' && c <= u'9') return c;
  if (c >= u'a' && c <= u'f') return c;
  if (c >= u'A' && c <= u'F') return c - u'A' + u'a';
  return 0;
}

int32_t NormaliseSessionKey(const char16_t* text, char16_t key[kSessionKeyChars + 1]) {
  size_t taken = 0;
  key[0] = 0;
  if (text[0] == 0) return 0;
  for (const char16_t* p = text; *p != 0; ++p) {
    if (IsKeySpace(*p)) continue;
    const int32_t digit = HexDigitLower(*p);
    if (taken == kSessionKeyChars || digit == 0) {
      key[0] = 0;
      return 0;
    }
    key[taken++] = static_cast<char16_t>(digit);
  }
  key[taken] = 0;
  if (taken < kSessionKeyChars) {
    key[0] = 0;
    return 0;
  }
  return 1;
}

int32_t ConvertDisplayName(const char16_t* name, char utf8[kLocalNameBytes + 1]) {
  utf8[0] = 0;
  const size_t units = Utf16Length(name);
  size_t spaces = 0;
  while (spaces < units && name[spaces] == u' ') ++spaces;
  if (spaces == units) return 0;  // empty, or nothing but U+0020
  const size_t bytes = Utf16ToUtf8(name, units, utf8, kLocalNameBytes);
  if (bytes == 0) {  // unpaired surrogate, or longer than 64 bytes
    utf8[0] = 0;     // no partial name is left behind
    return 0;
  }
  utf8[bytes] = 0;
  return 1;
}

size_t Utf8PrefixToUtf16(const char* text, char16_t* dst, size_t maxUnits) {
  dst[0] = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t bytes = 0;
  size_t units = 0;
  while (s[bytes] != 0) {
    size_t length = 1;
    size_t need = 1;
    if (s[bytes] >= 0xF0) {
      length = 4;
      need = 2;  // a surrogate pair
    } else if (s[bytes] >= 0xE0) {
      length = 3;
    } else if (s[bytes] >= 0xC0) {
      length = 2;
    }
    if (units + need > maxUnits - 1) break;
    for (size_t k = 1; k < length; ++k) {
      if (s[bytes + k] == 0) return 0;  // truncated sequence
    }
    bytes += length;
    units += need;
  }
  if (bytes == 0) return 0;
  const size_t written = Utf8ToUtf16(text, bytes, dst, maxUnits - 1);
  dst[written] = 0;
  return written;
}

void SubmitJoinForm() {
  char16_t name[kNameReadUnits];
  char16_t keyText[kKeyReadUnits];
  (void)ReadControlText(kNameEdit, name, kNameReadUnits);
  (void)ReadControlText(kKeyEdit, keyText, kKeyReadUnits);

  // The key is checked first: with both wrong, its message is the one shown.
  if (NormaliseSessionKey(keyText, gCallState.sessionKey) == 0) {
    PostCallStatus(kTextPasteKey);
    return;
  }
  if (ConvertDisplayName(name, gCallState.localName) == 0) {
    PostCallStatus(kTextShortName);
    return;
  }

  gWindowState.inCall = 1;
  gWindowState.callClockStart = 0;
  StartWindowTimer(kClockTimer, kClockTimerMs);
  // Written before the network thread exists; the video thread is idle while
  // connected is 0, so plain stores are enough.
  gCallState.leaveRequested.store(0);
  gWindowState.statusText = kTextConnecting;
  gCallState.microphoneOn.store(0);
  gCallState.cameraOn.store(0);
  LayoutControls();
  FocusControl(kFitButton);
  if (StartCallThread() == 1) return;

  KillWindowTimer(kClockTimer);
  gWindowState.inCall = 0;
  gWindowState.statusText = kTextUnableToStart;
  LayoutControls();
}

}  // namespace orvalen
