// Bytes from the operating system's cryptographically secure generator.
// There is no fallback: a generator failure aborts the process.
#pragma once
#include <cstddef>

namespace orvalen {

void SecureRandomBytes(void* out, size_t n);

}  // namespace orvalen
