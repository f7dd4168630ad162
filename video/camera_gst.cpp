// The first camera through GStreamer's device monitor. Interim: no camera.
#include "video/camera.h"

namespace orvalen {

struct CameraSource {
  int32_t unused;
};

CameraSource* OpenCamera() { return nullptr; }
int32_t ReadCameraFrame(CameraSource*, VideoFrame*) { return -1; }
void CloseCamera(CameraSource*) {}

}  // namespace orvalen
