// Ticks from CLOCK_MONOTONIC, which never jumps with the wall clock.
#include <time.h>

#include "base/ticks.h"

namespace orvalen {

uint64_t TickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int64_t TickCountUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Same clock and same truncation as TickCount64, so dividing by 1000 gives its value.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint32_t TickCount32() { return static_cast<uint32_t>(TickCount64()); }

void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // When a signal interrupts it, nanosleep writes the unslept time back to ts, so the retry sleeps
  // only the remainder.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace orvalen
