// Device status texts of the Windows build, naming its privacy settings.
#include "call/device_texts.h"

namespace orvalen {

const char16_t kMicrophoneUnavailableText[] =
    u"Microphone unavailable. Check Windows privacy settings.";
const char16_t kCameraUnavailableText[] = u"Camera unavailable. Check Windows camera access.";

}  // namespace orvalen
