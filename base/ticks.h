// Millisecond tick counts and sleeping: the client's only clocks.
// Intervals of the 32-bit tick are unsigned differences (it wraps every
// 49.7 days); the 64-bit tick never wraps. Both count from an arbitrary
// origin and are monotonic.
#pragma once
#include <cstdint>

namespace orvalen {

[[nodiscard]] uint32_t TickCount32();  // ms, wrapping
[[nodiscard]] uint64_t TickCount64();  // ms
void SleepMs(uint32_t ms);

}  // namespace orvalen
