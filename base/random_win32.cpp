/*
 * Fills buffers from CNG's system-preferred generator.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "base/random.h"

namespace orvalen {

void SecureRandomBytes(void* out, size_t n) {
  // BCryptGenRandom takes a 32-bit count; a larger n would be cut, leaving the tail unfilled.
  if (n > 0xFFFFFFFFu) abort();
  const NTSTATUS st = BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(n),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st < 0) abort();
}

}  // namespace orvalen
