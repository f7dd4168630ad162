// Command-line number conversion shared by the server and client modes.
#pragma once
#include <cstdint>

namespace orvalen {

// Decimal conversion of a command-line argument as the platform's _wtoi
// does it: leading white space, an optional sign, then leading digits; text
// that is not a number gives 0; values beyond 32 bits clamp to the limits.
// A null argument gives 0.
[[nodiscard]] int32_t ParsePortArgument(const char* text);

}  // namespace orvalen
