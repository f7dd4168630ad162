// Validity checks of the call protocol's payloads, shared by both sides.
#include "protocol/call_protocol.h"

namespace orvalen {

// Stateless payload checks that answer 1 or 0 and settle the length before reading at fixed
// positions.
int IsSessionKey(const char* key) {
  if (key == nullptr) return 0;
  for (size_t i = 0; i < kSessionKeyChars; ++i) {
    const char c = key[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // The terminating zero fails here too, so a short key is not read past its end.
    if (!hex) return 0;
  }
  return key[kSessionKeyChars] == 0 ? 1 : 0;
}

int IsValidDisplayName(const uint8_t* name, size_t length) {
  if (length < kMinNameBytes || length > kMaxNameBytes) return 0;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] < 0x20) return 0;
  }
  return 1;
}

int IsJpegPayload(const uint8_t* data, size_t length) {
  // At least 5 bytes are held from here on, so both magic bytes exist.
  if (length < kMinJpegBytes || length > kMaxJpegBytes) return 0;
  return data[0] == kJpegMagic0 && data[1] == kJpegMagic1 ? 1 : 0;
}

}  // namespace orvalen
