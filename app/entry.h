// The process entry point shared by every platform: the platform's main
// turns its command line into UTF-8 arguments and calls RunOrvalen, whose
// result is the exit code.
#pragma once

namespace orvalen {

[[nodiscard]] int RunOrvalen(int argc, const char* const* argv);

// True for the run modes that report only through standard error and the
// exit code ("--server" and "--probe" as argument 1, compared exactly), false
// for the desktop client, which reports in its window.
[[nodiscard]] bool IsConsoleMode(int argc, const char* const* argv);

}  // namespace orvalen
