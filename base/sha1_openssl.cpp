#include <openssl/evp.h>

#include <cstdlib>

#include "base/sha1.h"

namespace orvalen {

void Sha1(const void* data, size_t len, uint8_t out[kSha1Bytes]) {
  unsigned int outLen = 0;
  if (EVP_Digest(data, len, out, &outLen, EVP_sha1(), nullptr) != 1 || outLen != kSha1Bytes) {
    abort();
  }
}

}  // namespace orvalen
