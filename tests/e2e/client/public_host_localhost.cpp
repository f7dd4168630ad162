// The public host of the TLS test build: "localhost", so that a probe with
// no port argument goes through the test's nginx on port 443 with TLS.
// Its own object library, linked into that test executable in place of
// orvalen_public_host (both at once fail the link).
#include "client/transport.h"

namespace orvalen {

const char kPublicHostName[] = "localhost";

}  // namespace orvalen
