// One GStreamer start per process for every media backend.
#include "video/media_gst.h"

#include <gst/gst.h>

#include <mutex>

namespace orvalen {

namespace {

std::once_flag gGstreamerOnce;
int32_t gGstreamerReady = 0;  // written once under gGstreamerOnce

}  // namespace

int32_t EnsureGstreamer() {
  std::call_once(gGstreamerOnce, [] {
    GError* error = nullptr;
    gGstreamerReady = gst_init_check(nullptr, nullptr, &error) ? 1 : 0;
    if (error != nullptr) g_error_free(error);
  });
  return gGstreamerReady;
}

}  // namespace orvalen
