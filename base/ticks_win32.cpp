#include <windows.h>

#include "base/ticks.h"

namespace orvalen {

uint32_t TickCount32() { return GetTickCount(); }
uint64_t TickCount64() { return GetTickCount64(); }
void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace orvalen
