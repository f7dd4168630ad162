#include "client/probe_setup.h"

#include <cstring>

namespace orvalen {

int32_t ParsePortArgument(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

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
