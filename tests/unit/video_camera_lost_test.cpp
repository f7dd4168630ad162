// A camera lost mid-call, end to end inside one process: a GStreamer device
// provider of the test's own offers the machine's only "camera", a test
// source that fails after a second of pictures. The real video thread opens
// it through the device monitor like any camera, publishes its pictures as
// the preview, and on the failure closes it, switches the camera off and
// posts "Camera stopped. Try enabling it again."; the preview tile then
// paints its placeholder. Linux only (GStreamer and the Cairo surface).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/ticks.h"
#include "call/call_state.h"
#include "tests/unit/client_fakes.h"
#include "ui/render/palette.h"
#include "ui/render/surface_cairo.h"
#include "ui/render/video_tile.h"
#include "video/video_uplink.h"

// Pango's font set-up keeps fontconfig caches for the process's life.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// ---- the test's camera: one device of class Video/Source ----------------

namespace {

// A solid green-ish picture at 30 per second; the identity element fails
// the stream at its 30th buffer, as an unplugged camera's pipeline does.
constexpr char kFailingCamera[] =
    "videotestsrc is-live=true pattern=solid-color foreground-color=0xff20c040 ! "
    "identity error-after=30 ! capsfilter caps=video/x-raw,width=640,height=480,framerate=30/1";
constexpr char kCameraCaps[] = "video/x-raw,width=640,height=480,framerate=30/1";

struct TestCamera {
  GstDevice parent;
};
struct TestCameraClass {
  GstDeviceClass parentClass;
};
struct TestCameraProvider {
  GstDeviceProvider parent;
};
struct TestCameraProviderClass {
  GstDeviceProviderClass parentClass;
};

G_DEFINE_TYPE(TestCamera, test_camera, GST_TYPE_DEVICE)
G_DEFINE_TYPE(TestCameraProvider, test_camera_provider, GST_TYPE_DEVICE_PROVIDER)

GstElement* CreateCameraElement(GstDevice*, const gchar* name) {
  GstElement* bin = gst_parse_bin_from_description(kFailingCamera, TRUE, nullptr);
  if (bin != nullptr && name != nullptr) gst_object_set_name(GST_OBJECT(bin), name);
  return bin;
}

void test_camera_class_init(TestCameraClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = CreateCameraElement;
}
void test_camera_init(TestCamera*) {}

GList* ProbeCameras(GstDeviceProvider*) {
  GstCaps* caps = gst_caps_from_string(kCameraCaps);
  GObject* device = static_cast<GObject*>(g_object_new(test_camera_get_type(), "display-name",
                                                       "Failing test camera", "device-class",
                                                       "Video/Source", "caps", caps, nullptr));
  gst_caps_unref(caps);
  return g_list_append(nullptr, gst_object_ref_sink(device));
}

void test_camera_provider_class_init(TestCameraProviderClass* klass) {
  GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  provider->probe = ProbeCameras;
  gst_device_provider_class_set_static_metadata(provider, "Failing test camera", "Video/Source",
                                                "A camera that fails after a second",
                                                "Orvalen tests");
}
void test_camera_provider_init(TestCameraProvider*) {}

gboolean RegisterTestCamera(GstPlugin* plugin) {
  return gst_device_provider_register(plugin, "orvalentestcamera", GST_RANK_PRIMARY + 1,
                                      test_camera_provider_get_type());
}

}  // namespace

namespace orvalen {
namespace {

int32_t PreviewHasVideo() {
  std::lock_guard<std::mutex> hold(gCallState.lock);
  return gCallState.slots[kPreviewSlot].hasVideo;
}

// The preview tile as the call screen paints it, read back at a point clear
// of the placeholder's disk and of the name tag.
Color PaintedPreviewPixel() {
  PaintState ws{};
  ws.clientWidth = 480;
  ws.clientHeight = 360;
  ws.dpi = 96;
  ws.statusText = u"";
  Surface* s = CreateImageSurface(480, 360, 96);
  {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    DrawVideoTile(*s, ws.dpi, ws, gCallState, kPreviewSlot, {0, 0, 480, 360}, false);
  }
  const Color c = ReadPixel(*s, 30, 60);
  DestroySurface(s);
  return c;
}

bool Near(Color c, uint8_t r, uint8_t g, uint8_t b) {
  auto close = [](int x, int y) { return x - y < 16 && y - x < 16; };
  return close(c.r, r) && close(c.g, g) && close(c.b, b);
}

// Waits up to `ms` for `done`; the video thread works at its own pace.
template <typename Done>
bool WaitFor(Done done, uint32_t ms) {
  const uint32_t start = TickCount32();
  while (!done()) {
    if (TickCount32() - start > ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(VideoCameraLost, StoppedTextCameraOffAndThePlaceholder) {
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "orvalentestcamera",
                                         "The failing test camera", RegisterTestCamera, "1.0",
                                         "LGPL", "orvalen", "orvalen", "https://localhost/"));
  testing::ResetFakes();
  gCallState.connected.store(1);
  gCallState.cameraOn.store(1);
  // The thread runs for the life of the process, as in the client.
  std::thread(RunVideoUplink).detach();

  ASSERT_TRUE(WaitFor([] { return PreviewHasVideo() != 0; }, 15000))
      << "the test camera's pictures never reached the preview";
  EXPECT_TRUE(Near(PaintedPreviewPixel(), 0x20, 0xC0, 0x40)) << "the preview shows the picture";

  ASSERT_TRUE(WaitFor([] { return gCallState.cameraOn.load() == 0; }, 15000))
      << "the failed camera was never switched off";
  bool stopped = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const testing::Notice& n : testing::Notices()) {
          if (n.message == WM_CALL_STATUS && n.text != nullptr &&
              std::u16string(n.text) == u"Camera stopped. Try enabling it again.") {
            stopped = true;
          }
        }
        return stopped;
      },
      2000));
  EXPECT_EQ(PaintedPreviewPixel(), ColorField) << "the preview shows the placeholder";

  // No camera is opened again until the user switches it back on.
  const int32_t before = static_cast<int32_t>(testing::Notices().size());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(gCallState.cameraOn.load(), 0);
  EXPECT_EQ(static_cast<int32_t>(testing::Notices().size()), before);
  gCallState.connected.store(0);
}

}  // namespace
}  // namespace orvalen
