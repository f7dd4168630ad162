// Run modes by the first argument: "--server" [port] runs the room server
// and nothing of the client; every other first argument (or none) goes to
// the client start-up.
#include "app/entry.h"

#include <cstdint>
#include <cstring>

#include "app/client_start.h"
#include "base/arguments.h"
#include "server/server.h"

namespace orvalen {

int RunOrvalen(int argc, const char* const* argv) {
  if (argc > 1 && std::strcmp(argv[1], "--server") == 0) {
    const int32_t port = argc > 2 ? ParsePortArgument(argv[2]) : kDefaultServerPort;
    return RunRoomServer(port, false);
  }
  return StartClient(argc, argv);
}

bool IsConsoleMode(int argc, const char* const* argv) {
  return argc > 1 &&
         (std::strcmp(argv[1], "--server") == 0 || std::strcmp(argv[1], "--probe") == 0);
}

}  // namespace orvalen
