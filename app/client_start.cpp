#include "app/client_start.h"

namespace orvalen {

// No client exists yet: report that no window could be created.
int StartClient(int, const char* const*) { return 1; }

}  // namespace orvalen
