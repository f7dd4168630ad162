// Device status texts of the Linux build: no platform name in them.
#include "call/device_texts.h"

namespace orvalen {

const char16_t kMicrophoneUnavailableText[] = u"Microphone unavailable. Check privacy settings.";
const char16_t kCameraUnavailableText[] = u"Camera unavailable. Check camera access.";

}  // namespace orvalen
