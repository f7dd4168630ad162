// GStreamer start-up shared by the Linux microphone, speaker and camera
// backends. Platform file: included only by *_gst.cpp files.
#pragma once
#include <cstdint>

namespace orvalen {

// Initialises GStreamer once per process, from whichever thread comes
// first. Returns 1 when it is usable, 0 when it could not start (then no
// device can be opened).
[[nodiscard]] int32_t EnsureGstreamer();

}  // namespace orvalen
