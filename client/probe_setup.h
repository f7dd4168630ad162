// Start-up checks of the client modes: the port argument and the probe's
// session key from the environment.
#pragma once
#include <cstdint>

#include "base/arguments.h"          // ParsePortArgument, for the client modes
#include "protocol/call_protocol.h"  // kSessionKeyChars, IsSessionKey

namespace orvalen {

constexpr char kProbeName[] = "Media test";

// Copies `value` into `key` (33 units, terminated) when it is exactly 32
// characters of "0123456789abcdef". Returns 1 then, else 0 with `key`
// emptied (also for a null `value`).
[[nodiscard]] int LoadSessionKey(const char* value, char16_t key[kSessionKeyChars + 1]);

}  // namespace orvalen
