// Strict UTF-8 <-> UTF-16 conversion, written once for both platforms so
// that unit limits and rejection rules are identical everywhere.
#include "base/utf.h"

namespace orvalen {

// Output is written as it is decoded, so after a failure dst may hold the units of earlier
// characters; only the return value tells.
size_t Utf8ToUtf16(const char* src, size_t len, char16_t* dst, size_t maxUnits) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  size_t out = 0;
  size_t i = 0;
  while (i < len) {
    uint32_t c = s[i];
    size_t extra;
    // Smallest code point that needs this sequence length; a lower result is an overlong form.
    uint32_t min;
    if (c < 0x80) {
      extra = 0;
      min = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      min = 0x80;
      c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      min = 0x800;
      c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      min = 0x10000;
      c &= 0x07;
    } else {
      return 0;  // continuation byte in lead position, or 0xF8..0xFF
    }
    // Guarantees that s[i + k] below stays inside the input.
    if (len - i <= extra) return 0;  // truncated sequence
    for (size_t k = 1; k <= extra; ++k) {
      const uint32_t b = s[i + k];
      if ((b & 0xC0) != 0x80) return 0;
      c = (c << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, below its min of 0x80, and ED A0 80 to the surrogate 0xD800: both fail.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    i += extra + 1;
    if (c < 0x10000) {
      if (out + 1 > maxUnits) return 0;
      dst[out++] = static_cast<char16_t>(c);
    } else {
      if (out + 2 > maxUnits) return 0;
      // U+1F600 leaves 0xF600: the top ten bits give 0xD83D, the low ten 0xDE00.
      c -= 0x10000;
      dst[out++] = static_cast<char16_t>(0xD800 + (c >> 10));
      dst[out++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  return out;
}

size_t Utf16ToUtf8(const char16_t* src, size_t units, char* dst, size_t maxBytes) {
  size_t out = 0;
  size_t i = 0;
  while (i < units) {
    uint32_t c = src[i++];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The end test comes first, so a lead surrogate in last place never causes a read past the
      // input.
      if (i == units || src[i] < 0xDC00 || src[i] > 0xDFFF) return 0;
      // Reverses the split: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(src[i++]) - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return 0;  // trail surrogate without a lead
    }
    // Each character is built here first, so the limit check sees its full length and dst never
    // receives part of one.
    unsigned char buf[4];
    size_t n;
    if (c < 0x80) {
      buf[0] = static_cast<unsigned char>(c);
      n = 1;
    } else if (c < 0x800) {
      buf[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      buf[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      // U+20AC becomes E2 82 AC.
      buf[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      buf[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      buf[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      buf[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      buf[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      buf[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      buf[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      n = 4;
    }
    if (out + n > maxBytes) return 0;
    for (size_t k = 0; k < n; ++k) dst[out++] = static_cast<char>(buf[k]);
  }
  return out;
}

// The text must end in a 0 unit, as nothing else stops the scan.
size_t Utf16Length(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace orvalen
