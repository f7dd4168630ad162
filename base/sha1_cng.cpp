// SHA-1 through CNG. The algorithm provider is opened once per process and
// kept; BCryptHash is safe to call from several threads with one provider.
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "base/sha1.h"

namespace orvalen {

static BCRYPT_ALG_HANDLE OpenSha1Provider() {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0) abort();
  return alg;
}

void Sha1(const void* data, size_t len, uint8_t out[kSha1Bytes]) {
  static BCRYPT_ALG_HANDLE alg = OpenSha1Provider();
  if (len > 0xFFFFFFFFu) abort();
  // BCryptHash takes a non-const input pointer but does not write through it.
  auto* in = static_cast<PUCHAR>(const_cast<void*>(data));
  if (BCryptHash(alg, nullptr, 0, in, static_cast<ULONG>(len), out, kSha1Bytes) < 0) abort();
}

}  // namespace orvalen
