// The public room server's host name, fixed when the program is built.
#include "client/transport.h"

namespace orvalen {

const char kPublicHostName[] = ORVALEN_PUBLIC_HOST;

}  // namespace orvalen
