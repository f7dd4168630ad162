// Used where the window has no accessibility binding yet: there is no
// accessible object to bind the description to, nothing to announce through.
#include "ui/window/accessibility.h"

namespace orvalen {

void PublishAccessibleElement(int32_t, const AccessibleElement&) {}

void AnnounceStatus(const char16_t*) {}

}  // namespace orvalen
