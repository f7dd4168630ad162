#include "app/entry.h"

#include <cstring>

namespace orvalen {

// Until the room server and the client exist no mode can run: the server
// mode reports a start-up failure (2), the client modes a window failure (1).
int RunOrvalen(int argc, const char* const* argv) {
  if (argc > 1 && std::strcmp(argv[1], "--server") == 0) return 2;
  return 1;
}

}  // namespace orvalen
