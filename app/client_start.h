// Client start-up: every run mode except the server.
#pragma once

namespace orvalen {

// Prepares the shared call state for the mode of argv[1], starts the video
// thread and runs the probe's call or the main window. Returns the exit code.
[[nodiscard]] int StartClient(int argc, const char* const* argv);

}  // namespace orvalen
