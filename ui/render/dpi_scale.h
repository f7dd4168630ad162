// DPI scaling that every window length goes through: the painters and the
// window's layout code both scale lengths given in units at 96 dpi.
#pragma once
#include <cstdint>

namespace orvalen {

constexpr int32_t kBaseDpi = 96;  // dots per inch of 100 % scaling

// a × b / c rounded to the nearest integer, halves away from zero, with a
// 64-bit intermediate product, as Win32 MulDiv computes it. Returns -1 when
// c is 0 or the result does not fit in 32 bits (MulDiv's failure value).
[[nodiscard]] constexpr int32_t MulDivRound(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t p = static_cast<int64_t>(a) * b;
  int64_t d = c;
  bool negative = (p < 0) != (d < 0);
  if (p < 0) p = -p;
  if (d < 0) d = -d;
  int64_t q = (p + d / 2) / d;
  if (negative) q = -q;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int32_t>(q);
}

// s(n): a length of n units at 96 dpi scaled to `dpi`.
[[nodiscard]] constexpr int32_t ScaleForDpi(int32_t n, int32_t dpi) {
  return MulDivRound(n, dpi, kBaseDpi);
}

}  // namespace orvalen
