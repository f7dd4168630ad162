#include "client/probe_setup.h"

#include <cstring>

namespace orvalen {

int LoadSessionKey(const char* value, char16_t key[kSessionKeyUnits + 1]) {
  key[0] = 0;
  if (value == nullptr || std::strlen(value) != kSessionKeyUnits) return 0;
  for (int i = 0; i < kSessionKeyUnits; ++i) {
    const char c = value[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  for (int i = 0; i < kSessionKeyUnits; ++i) key[i] = static_cast<char16_t>(value[i]);
  key[kSessionKeyUnits] = 0;
  return 1;
}

}  // namespace orvalen
