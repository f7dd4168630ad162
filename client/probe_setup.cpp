/*
 * Turns a checked session key into terminated UTF-16 text.
 */
#include "client/probe_setup.h"

namespace orvalen {

int LoadSessionKey(const char* value, char16_t key[kSessionKeyChars + 1]) {
  key[0] = 0;
  if (IsSessionKey(value) == 0) return 0;
  // A plain cast suffices, since accepted keys hold only ASCII.
  for (size_t i = 0; i < kSessionKeyChars; ++i) key[i] = static_cast<char16_t>(value[i]);
  key[kSessionKeyChars] = 0;
  return 1;
}

}  // namespace orvalen
