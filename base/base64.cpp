/*
 * Packs three input bytes at a time into 24 bits and looks up four 6-bit indexes; one or two bytes
 * left over give a final group padded with "=".
 */
#include "base/base64.h"

#include <cstdint>

namespace orvalen {

size_t Base64Encode(const void* src, size_t n, char* dst, size_t dstCap) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t need = Base64Length(n);
  // The extra byte is for the terminator: 20 input bytes need 29.
  if (dstCap < need + 1) return 0;
  const auto* s = static_cast<const uint8_t*>(src);
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{s[i]} << 16) | (uint32_t{s[i + 1]} << 8) | s[i + 2];
    dst[o++] = kAlphabet[(v >> 18) & 63];
    dst[o++] = kAlphabet[(v >> 12) & 63];
    dst[o++] = kAlphabet[(v >> 6) & 63];
    dst[o++] = kAlphabet[v & 63];
  }
  if (i < n) {
    const bool two = (n - i) == 2;
    // Missing bytes count as zero bits: the single byte 0x4D gives "TQ==".
    const uint32_t v = (uint32_t{s[i]} << 16) | (two ? uint32_t{s[i + 1]} << 8 : 0);
    dst[o++] = kAlphabet[(v >> 18) & 63];
    dst[o++] = kAlphabet[(v >> 12) & 63];
    dst[o++] = two ? kAlphabet[(v >> 6) & 63] : '=';
    dst[o++] = '=';
  }
  dst[o] = 0;
  return o;
}

}  // namespace orvalen
