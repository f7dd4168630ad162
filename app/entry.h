// The process entry point shared by every platform: the platform's main
// turns its command line into UTF-8 arguments and calls RunOrvalen, whose
// result is the exit code.
#pragma once

namespace orvalen {

[[nodiscard]] int RunOrvalen(int argc, const char* const* argv);

}  // namespace orvalen
