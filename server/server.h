// The room server: one thread, one poll loop, 96 connection records.
#pragma once
#include <cstdint>

#include "protocol/call_protocol.h"  // kDefaultServerPort

namespace orvalen {

// Exit codes of RunRoomServer.
constexpr int kServerStartFailed = 2;  // configuration or start-up
constexpr int kServerPollFailed = 3;

// Reads ORVALEN_ADMIN, binds 127.0.0.1:port (0.0.0.0 when publicMode) and
// serves until polling fails. Returns only on failure: 2 or 3.
[[nodiscard]] int RunRoomServer(int32_t port, bool publicMode);

}  // namespace orvalen
