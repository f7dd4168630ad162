// The call every paint benchmark draws: four remote participants with test
// pictures and names, the local preview, a room title, connected with
// camera and microphone on. Shared by the Cairo and the GDI benchmarks.
#pragma once

#include "call/call_state.h"

namespace orvalen {

// The process's one such call, filled on the first use.
[[nodiscard]] CallState* FullHouse();

}  // namespace orvalen
