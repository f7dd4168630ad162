// Strict conversion between UTF-8 and UTF-16. Nothing is ever replaced:
// invalid input (overlong forms, encoded surrogates, values above U+10FFFF,
// truncated sequences, unpaired surrogates) fails the whole conversion, and
// so does output that would not fit. No terminator is written.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvalen {

// Converts `len` bytes of UTF-8 into at most `maxUnits` UTF-16 units.
// Returns the number of units written; 0 when the input is empty or invalid
// or needs more than `maxUnits` units.
[[nodiscard]] size_t Utf8ToUtf16(const char* src, size_t len, char16_t* dst, size_t maxUnits);

// Converts `units` UTF-16 units into at most `maxBytes` UTF-8 bytes.
// Returns the number of bytes written; 0 when the input is empty or invalid
// or needs more than `maxBytes` bytes.
[[nodiscard]] size_t Utf16ToUtf8(const char16_t* src, size_t units, char* dst, size_t maxBytes);

// Units before the first 0 unit.
[[nodiscard]] size_t Utf16Length(const char16_t* s);

}  // namespace orvalen
