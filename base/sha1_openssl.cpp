// SHA-1 through libcrypto's fixed-state digest. The EVP interface would
// allocate a context on every call; the server hashes each WebSocket
// handshake after start-up, when it must not allocate, so the low-level
// functions (deprecated only in favour of EVP, still supported) are used.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdlib>

#include "base/sha1.h"

namespace orvalen {

void Sha1(const void* data, size_t len, uint8_t out[kSha1Bytes]) {
  SHA_CTX ctx;
  if (SHA1_Init(&ctx) != 1 || SHA1_Update(&ctx, data, len) != 1 || SHA1_Final(out, &ctx) != 1) {
    abort();
  }
}

}  // namespace orvalen
