// Microphone and speakers through the desktop's sound server (GStreamer's
// pulse elements). Interim: no device can be opened yet.
#include "client/audio_device.h"

namespace orvalen {

struct AudioDevice {
  int32_t unused;
};

AudioDevice* OpenAudioDevice(int32_t) { return nullptr; }
int32_t ReadCapturedFrame(AudioDevice*, uint8_t*) { return 0; }
void PlayAudioFrame(AudioDevice*, const uint8_t*) {}
void CloseAudioDevice(AudioDevice*) {}

}  // namespace orvalen
