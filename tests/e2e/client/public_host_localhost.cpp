// The public host of the TLS test build: "localhost", so that a probe with
// no port argument goes through the test's nginx on port 443 with TLS.
// Linked into that test executable ahead of the client library, it stands
// in for the client's own public host setting.
#include "client/transport.h"

namespace orvalen {

const char kPublicHostName[] = "localhost";

}  // namespace orvalen
