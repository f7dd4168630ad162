// The desktop client's main window, run on the entry thread.
#pragma once

namespace orvalen {

// Makes the window and runs its message loop. Returns 1 when the window
// cannot be created, 0 when the loop ends.
[[nodiscard]] int RunMainWindow();

}  // namespace orvalen
