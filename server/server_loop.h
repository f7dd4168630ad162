// One pass of the server loop, for RunRoomServer and for tests that drive
// the loop themselves.
#pragma once

#include "server/sockets.h"

namespace orvalen {

// Runs one pass over the table with `listener` as poll entry 0. Returns 1
// to go on, 0 when polling failed.
[[nodiscard]] int RunServerPass(SocketHandle listener);

}  // namespace orvalen
