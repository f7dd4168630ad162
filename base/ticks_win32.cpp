#include <windows.h>

#include "base/ticks.h"

namespace orvalen {

uint32_t TickCount32() { return GetTickCount(); }
uint64_t TickCount64() { return GetTickCount64(); }
void SleepMs(uint32_t ms) { Sleep(ms); }

namespace {

int64_t CounterUs() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  const int64_t f = frequency.QuadPart;
  return count.QuadPart / f * 1000000 + count.QuadPart % f * 1000000 / f;
}

}  // namespace

// The performance counter, set once on the ms tick: GetTickCount moves in
// steps of up to 16 ms, too coarse for audio block times. The offset is
// fixed for the process, so every caller's times agree.
int64_t TickCountUs() {
  static const int64_t offsetUs =
      static_cast<int64_t>(GetTickCount64()) * 1000 - CounterUs();  // thread-safe static
  return CounterUs() + offsetUs;
}

}  // namespace orvalen
