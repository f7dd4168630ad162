// Millisecond tick counts and sleeping: the client's only clocks.
// Intervals of the 32-bit tick are unsigned differences (it wraps every
// 49.7 days); the 64-bit tick never wraps. Both count from an arbitrary
// origin and are monotonic.
#pragma once
#include <cstdint>

namespace orvalen {

[[nodiscard]] uint32_t TickCount32();  // ms, wrapping
[[nodiscard]] uint64_t TickCount64();  // ms
// Microseconds on the same time line as the ms ticks (TickCount64() ==
// TickCountUs() / 1000, up to the moment of reading), for timing that
// needs more than a millisecond's resolution.
[[nodiscard]] int64_t TickCountUs();
void SleepMs(uint32_t ms);

}  // namespace orvalen
