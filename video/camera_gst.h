// The one seam of the GStreamer camera where the device is chosen, for the
// backend's own tests: a test source stands in for the first camera.
// Platform header: included only by camera_gst.cpp and its tests.
#pragma once

#include "video/camera.h"

namespace orvalen {

// Opens `sourceDescription` (a source bin in gst-launch syntax, for example
// "videotestsrc is-live=true ! capsfilter caps=...") in place of the first
// camera; the sizes its output offers are the native types. Same result and
// later behaviour as OpenCamera. Tests only.
[[nodiscard]] CameraSource* OpenCameraFromDescription(const char* sourceDescription);

}  // namespace orvalen
