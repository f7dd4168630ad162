// getrandom(2) blocks only until the kernel pool is first seeded, then never.
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "base/random.h"

namespace orvalen {

void SecureRandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      abort();
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace orvalen
