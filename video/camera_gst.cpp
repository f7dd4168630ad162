// The first camera through GStreamer: the device monitor lists video
// sources in a stable order, the first whose pipeline starts is used, its
// native sizes come from the device's caps, and pictures arrive as BGRx
// with a known row stride. Choice, stride rules, throttle and
// crop-and-scale are camera_frames'; this file binds them to a pipeline
//   source ! capsfilter(native size) ! videoconvert ! BGRx ! appsink
// No videoscale: a camera that changes its size fails instead of being
// scaled behind the video thread's back.
//
// Only the video thread uses a CameraSource. GStreamer's streaming thread
// fills the appsink; ReadCameraFrame pulls from it and never gets a callback.
#include "video/camera_gst.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdlib>

#include "base/ticks.h"
#include "video/camera.h"
#include "video/camera_frames.h"
#include "video/media_gst.h"

namespace orvalen {

namespace {

constexpr GstClockTime kFirstPictureWaitNs = 4 * GST_SECOND;  // open: the camera must deliver
constexpr GstClockTime kPictureWaitNs = 100 * GST_MSECOND;    // read: then "no new picture"

}  // namespace

struct CameraSource {
  GstElement* pipeline;   // owns the source and every element after it
  GstElement* sink;       // the appsink, a reference of ours
  GstBus* bus;            // the pipeline's bus, a reference of ours
  GstSample* first;       // the picture taken at open, delivered by the first read
  GstCaps* caps;          // caps of the delivered pictures, a reference of ours
  int32_t width;          // pixels, 1..4096
  int32_t height;         // pixels, 1..4096
  int32_t stride;         // bytes between rows; negative would mean bottom-up
  uint64_t nextFrameDue;  // 64-bit ms tick; 0 at open
};

namespace {

// The native types of `offered`: video/x-raw structures with a fixed size,
// in the order the caps list them; every other structure is a type without
// a frame size.
int32_t ReadNativeTypes(const GstCaps* offered, CameraNativeType* types) {
  if (offered == nullptr) return 0;
  int32_t count = static_cast<int32_t>(gst_caps_get_size(offered));
  if (count > kCameraMaxNativeTypes) count = kCameraMaxNativeTypes;
  for (int32_t i = 0; i < count; ++i) {
    const GstStructure* s = gst_caps_get_structure(offered, static_cast<guint>(i));
    int width = 0;
    int height = 0;
    types[i].hasFrameSize = gst_structure_has_name(s, "video/x-raw") &&
                            gst_structure_get_int(s, "width", &width) &&
                            gst_structure_get_int(s, "height", &height);
    types[i].width = width;
    types[i].height = height;
  }
  return count;
}

// 1 with the size and stride of a BGRx picture described by `caps` and
// carried by `buffer`, else 0.
int32_t PictureGeometry(GstCaps* caps, GstBuffer* buffer, int32_t* width, int32_t* height,
                        int32_t* stride) {
  GstVideoInfo info;
  if (caps == nullptr || !gst_video_info_from_caps(&info, caps)) return 0;
  if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx) return 0;
  int32_t reported = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  const GstVideoMeta* meta = buffer != nullptr ? gst_buffer_get_video_meta(buffer) : nullptr;
  if (meta != nullptr) reported = meta->stride[0];
  *width = GST_VIDEO_INFO_WIDTH(&info);
  *height = GST_VIDEO_INFO_HEIGHT(&info);
  if (!CameraSizeValid(*width, *height)) return 0;
  return ResolveCameraStride(*width, 1, reported, stride);
}

// -1 when the pipeline reported an error or the end of its stream.
int32_t BusVerdict(GstBus* bus) {
  GstMessage* message =
      gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  if (message == nullptr) return 0;
  gst_message_unref(message);
  return -1;
}

// Builds and starts the pipeline behind `source` (a reference of the
// caller's, always released here) and waits for the first picture. Null on any failure, with
// everything released.
CameraSource* OpenCameraOn(GstElement* source, const GstCaps* offered) {
  auto* camera = static_cast<CameraSource*>(std::calloc(1, sizeof(CameraSource)));
  if (camera == nullptr) {
    gst_object_unref(source);
    return nullptr;
  }
  CameraNativeType types[kCameraMaxNativeTypes];
  const int32_t chosen = ChooseCameraNativeType(types, ReadNativeTypes(offered, types));

  camera->pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
  GstElement* native = gst_element_factory_make("capsfilter", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* bgrx = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (native == nullptr || convert == nullptr || bgrx == nullptr || sink == nullptr) {
    gst_object_unref(source);
    GstElement* made[] = {native, convert, bgrx, sink};
    for (GstElement* e : made) {
      if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
    }
    CloseCamera(camera);
    return nullptr;
  }
  gst_bin_add_many(GST_BIN(camera->pipeline), source, native, convert, bgrx, sink, nullptr);
  gst_object_unref(source);  // the pipeline holds it now
  camera->sink = GST_ELEMENT(gst_object_ref(sink));
  camera->bus = gst_element_get_bus(camera->pipeline);

  // If no native type qualifies, BGRx is asked for at whatever size the
  // camera keeps.
  GstCaps* nativeCaps =
      chosen >= 0 ? gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, types[chosen].width,
                                        "height", G_TYPE_INT, types[chosen].height, nullptr)
                  : gst_caps_new_empty_simple("video/x-raw");
  g_object_set(native, "caps", nativeCaps, nullptr);
  gst_caps_unref(nativeCaps);
  GstCaps* bgrxCaps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
  g_object_set(bgrx, "caps", bgrxCaps, nullptr);
  gst_caps_unref(bgrxCaps);
  // Two pictures at most wait; older ones are dropped by the sink itself.
  g_object_set(sink, "max-buffers", 2u, "drop", TRUE, "sync", FALSE, "emit-signals", FALSE,
               nullptr);

  if (!gst_element_link_many(source, native, convert, bgrx, sink, nullptr) ||
      gst_element_set_state(camera->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    CloseCamera(camera);
    return nullptr;
  }
  camera->first = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kFirstPictureWaitNs);
  if (camera->first == nullptr || BusVerdict(camera->bus) < 0) {
    CloseCamera(camera);
    return nullptr;
  }
  GstCaps* caps = gst_sample_get_caps(camera->first);
  if (!PictureGeometry(caps, gst_sample_get_buffer(camera->first), &camera->width, &camera->height,
                       &camera->stride)) {
    CloseCamera(camera);
    return nullptr;
  }
  camera->caps = gst_caps_ref(caps);
  camera->nextFrameDue = 0;
  return camera;
}

// Crop-and-scale of one admitted picture: 1 written, -1 failed.
int32_t ConvertPicture(CameraSource* camera, GstSample* sample, VideoFrame* destination) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (buffer == nullptr) return -1;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return -1;
  size_t offset = 0;
  const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
  if (meta != nullptr) offset = meta->offset[0];
  int32_t result = -1;
  if (offset <= map.size) {
    result = CropAndScaleCameraPicture(map.data + offset, map.size - offset, camera->width,
                                       camera->height, camera->stride, destination);
  }
  gst_buffer_unmap(buffer, &map);
  return result;
}

}  // namespace

CameraSource* OpenCamera() {
  if (!EnsureGstreamer()) return nullptr;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  if (monitor == nullptr) return nullptr;
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  CameraSource* camera = nullptr;
  if (gst_device_monitor_start(monitor)) {
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* item = devices; item != nullptr && camera == nullptr; item = item->next) {
      GstDevice* device = GST_DEVICE(item->data);
      GstElement* source = gst_device_create_element(device, nullptr);
      if (source == nullptr) continue;
      gst_object_ref_sink(source);
      GstCaps* offered = gst_device_get_caps(device);
      camera = OpenCameraOn(source, offered);
      if (offered != nullptr) gst_caps_unref(offered);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
  }
  gst_object_unref(monitor);
  return camera;
}

CameraSource* OpenCameraFromDescription(const char* sourceDescription) {
  if (!EnsureGstreamer()) return nullptr;
  GError* error = nullptr;
  GstElement* source = gst_parse_bin_from_description(sourceDescription, TRUE, &error);
  if (error != nullptr) g_error_free(error);
  if (source == nullptr) return nullptr;
  gst_object_ref_sink(source);
  GstPad* pad = gst_element_get_static_pad(source, "src");
  GstCaps* offered = pad != nullptr ? gst_pad_query_caps(pad, nullptr) : nullptr;
  if (pad != nullptr) gst_object_unref(pad);
  CameraSource* camera = OpenCameraOn(source, offered);  // takes our reference
  if (offered != nullptr) gst_caps_unref(offered);
  return camera;
}

int32_t ReadCameraFrame(CameraSource* camera, VideoFrame* destination) {
  if (camera == nullptr) return -1;
  if (BusVerdict(camera->bus) < 0) return -1;
  GstSample* sample = camera->first;
  camera->first = nullptr;
  if (sample == nullptr) {
    sample = gst_app_sink_try_pull_sample(GST_APP_SINK(camera->sink), kPictureWaitNs);
  }
  if (sample == nullptr) {
    const uint32_t flags = gst_app_sink_is_eos(GST_APP_SINK(camera->sink)) ? kCameraFlagEndOfStream
                           : BusVerdict(camera->bus) < 0                   ? kCameraFlagError
                                                                           : 0u;
    return CameraReadVerdict(0, flags, 0);
  }
  GstCaps* caps = gst_sample_get_caps(sample);
  uint32_t flags = 0;
  if (caps != camera->caps && (caps == nullptr || !gst_caps_is_equal(caps, camera->caps))) {
    flags |= kCameraFlagFormatChanged;
  }
  int32_t result = CameraReadVerdict(0, flags, 1);
  if (result > 0 && !CameraThrottleAdmits(&camera->nextFrameDue, TickCount64())) {
    result = 0;  // dropped unread
  } else if (result > 0) {
    result = ConvertPicture(camera, sample, destination);
  }
  gst_sample_unref(sample);
  return result;
}

void CloseCamera(CameraSource* camera) {
  if (camera == nullptr) return;
  if (camera->first != nullptr) gst_sample_unref(camera->first);
  if (camera->pipeline != nullptr) gst_element_set_state(camera->pipeline, GST_STATE_NULL);
  if (camera->caps != nullptr) gst_caps_unref(camera->caps);
  if (camera->bus != nullptr) gst_object_unref(camera->bus);
  if (camera->sink != nullptr) gst_object_unref(camera->sink);
  if (camera->pipeline != nullptr) gst_object_unref(camera->pipeline);
  std::free(camera);
}

}  // namespace orvalen
