// The name a thread shows to the system's tools (ps, top, perf, a debugger),
// set by the thread itself at its start. Linux keeps 15 bytes of it; the
// names used here are short enough.
#pragma once

namespace orvalen {

// Names the calling thread; ignored where the system cannot name it.
void NameCurrentThread(const char* name);

}  // namespace orvalen
