// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
#pragma once
#include <cstddef>

namespace orvalen {

// Characters Base64Encode writes for n input bytes, without the terminator.
[[nodiscard]] constexpr size_t Base64Length(size_t n) { return (n + 2) / 3 * 4; }

// Encodes n bytes into dst and terminates it. Returns the number of
// characters written (without the terminator), or 0 when dstCap is smaller
// than Base64Length(n) + 1 (nothing is written then).
[[nodiscard]] size_t Base64Encode(const void* src, size_t n, char* dst, size_t dstCap);

}  // namespace orvalen
