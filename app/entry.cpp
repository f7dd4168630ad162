// Run modes by the first argument: "--server" [port] runs the room server
// and nothing of the client; every other first argument (or none) goes to
// the client start-up.
#include "app/entry.h"

#include <cstdint>
#include <cstring>

#include "app/client_start.h"
#include "server/server.h"

namespace orvalen {

namespace {

// Decimal conversion with the semantics of _wtoi: leading white space and
// one sign are taken, then leading digits; text that is not a number gives
// 0, and values beyond the 32-bit range are clamped to it.
int32_t DecimalArgument(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

}  // namespace

int RunOrvalen(int argc, const char* const* argv) {
  if (argc > 1 && std::strcmp(argv[1], "--server") == 0) {
    const int32_t port = argc > 2 ? DecimalArgument(argv[2]) : kDefaultServerPort;
    return RunRoomServer(port, false);
  }
  return StartClient(argc, argv);
}

}  // namespace orvalen
