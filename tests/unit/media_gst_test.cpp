// The Linux media backends against real GStreamer pipelines and a real
// sound server: the camera with a test source at its device seam, the
// microphone and speakers through a private PulseAudio with null sinks.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ticks.h"
#include "client/audio_device.h"
#include "video/camera.h"
#include "video/camera_gst.h"

extern char** environ;

namespace orvalen {
namespace {

// ---- camera ----------------------------------------------------------------

constexpr char kThreeOffers[] =
    "videotestsrc is-live=true pattern=smpte ! capsfilter "
    "caps=\"video/x-raw,format=BGRx,width=1280,height=720,framerate=30/1;"
    "video/x-raw,format=BGRx,width=800,height=600,framerate=30/1;"
    "video/x-raw,format=BGRx,width=640,height=360,framerate=30/1\"";

// One picture of the same test pattern at `width` x `height`, made by a
// pipeline of its own: the reference the camera's output is checked against.
std::vector<uint8_t> ReferencePicture(int width, int height) {
  char description[256];
  std::snprintf(description, sizeof description,
                "videotestsrc pattern=smpte num-buffers=1 ! "
                "video/x-raw,format=BGRx,width=%d,height=%d ! appsink name=sink",
                width, height);
  GstElement* pipeline = gst_parse_launch(description, nullptr);
  EXPECT_NE(pipeline, nullptr);
  std::vector<uint8_t> picture;
  if (pipeline == nullptr) return picture;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
  EXPECT_NE(sample, nullptr);
  if (sample != nullptr) {
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      picture.assign(map.data, map.data + map.size);
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  EXPECT_EQ(picture.size(), static_cast<size_t>(width) * height * 4);
  return picture;
}

// Pixels of `frame` that differ from reference pixel
// (left + x * step, top + y * step).
int CountMismatches(const VideoFrame& frame, const std::vector<uint8_t>& reference, int width,
                    int left, int top, int step) {
  int wrong = 0;
  for (int y = 0; y < kVideoHeight; ++y) {
    for (int x = 0; x < kVideoWidth; ++x) {
      const uint8_t* want =
          &reference[(static_cast<size_t>(top + y * step) * width + left + x * step) * 4];
      const uint8_t* got = &frame.pixels[y * kVideoStride + x * 3];
      wrong += std::memcmp(want, got, 3) != 0;
    }
  }
  return wrong;
}

struct CameraGst : ::testing::Test {
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(CameraGst, NoCameraDeviceOpensNothing) {
  if (std::system("ls /dev/video* >/dev/null 2>&1") == 0) {
    GTEST_SKIP() << "this machine has a video device";
  }
  EXPECT_EQ(OpenCamera(), nullptr);
  CloseCamera(nullptr);  // harmless
}

TEST_F(CameraGst, FirstPictureIsTheCentredCropOfTheChosenSize) {
  struct Case {
    const char* description;
    int width, height;  // the size that must be chosen
    int left, step;     // crop origin column, source pixels per destination pixel
  } const cases[] = {
      // 640x360 is the closest offer: 80 columns lost at each side, one to one.
      {kThreeOffers, 640, 360, 80, 1},
      // 1920x1080 only: the centred 1440x1080, every third pixel and row.
      {"videotestsrc is-live=true pattern=smpte ! capsfilter "
       "caps=video/x-raw,format=BGRx,width=1920,height=1080,framerate=10/1",
       1920, 1080, 240, 3},
  };
  static VideoFrame frame;
  for (const Case& c : cases) {
    CameraSource* camera = OpenCameraFromDescription(c.description);
    ASSERT_NE(camera, nullptr) << c.width;
    // The first read after opening converts at once.
    ASSERT_EQ(ReadCameraFrame(camera, &frame), 1) << c.width;
    CloseCamera(camera);
    const std::vector<uint8_t> reference = ReferencePicture(c.width, c.height);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(CountMismatches(frame, reference, c.width, c.left, 0, c.step), 0) << c.width;
  }
}

TEST_F(CameraGst, ConvertsAtMostOnePicturePer80Ms) {
  CameraSource* camera = OpenCameraFromDescription(kThreeOffers);
  ASSERT_NE(camera, nullptr);
  static VideoFrame frame;
  // Read for a while: at most one converted picture per 80 ms, the rest
  // drained unread (0), never a failure.
  const uint64_t start = TickCount64();
  int converted = 0;
  int skipped = 0;
  while (TickCount64() - start < 1000) {
    const int32_t r = ReadCameraFrame(camera, &frame);
    ASSERT_GE(r, 0);
    converted += r == 1;
    skipped += r == 0;
  }
  const uint64_t elapsed = TickCount64() - start;
  EXPECT_GE(converted, 2);
  EXPECT_LE(static_cast<uint64_t>(converted), elapsed / 80 + 1);
  EXPECT_GT(skipped, 0);  // a 30 pictures/s source outruns 12.5 conversions/s
  CloseCamera(camera);
}

TEST_F(CameraGst, PipelineErrorAndEndOfStreamGiveMinusOne) {
  const char* const failing[] = {
      // an element of the source fails after a few pictures
      "videotestsrc is-live=true ! identity error-after=4 ! capsfilter "
      "caps=video/x-raw,width=640,height=480,framerate=30/1",
      // the source ends
      "videotestsrc is-live=true num-buffers=4 ! capsfilter "
      "caps=video/x-raw,width=640,height=480,framerate=30/1",
  };
  for (const char* description : failing) {
    CameraSource* camera = OpenCameraFromDescription(description);
    ASSERT_NE(camera, nullptr) << description;
    static VideoFrame frame;
    int32_t r = 0;
    int reads = 0;
    while ((r = ReadCameraFrame(camera, &frame)) >= 0 && reads < 100) ++reads;
    EXPECT_EQ(r, -1) << description;
    CloseCamera(camera);
  }
}

TEST_F(CameraGst, SourceThatNeverDeliversDoesNotOpen) {
  // Not a picture source at all, and a description that does not parse.
  EXPECT_EQ(OpenCameraFromDescription("audiotestsrc is-live=true"), nullptr);
  EXPECT_EQ(OpenCameraFromDescription("no-such-element-here"), nullptr);
}

// ---- audio -----------------------------------------------------------------

TEST(AudioPulse, NoSoundServerMeansNoDevice) {
  const char* previous = std::getenv("PULSE_SERVER");
  const std::string saved = previous != nullptr ? previous : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/orvalen-test/native", 1);
  EXPECT_EQ(OpenAudioDevice(1), nullptr);
  EXPECT_EQ(OpenAudioDevice(0), nullptr);
  CloseAudioDevice(nullptr);
  const uint8_t block[kAudioFrameBytes] = {};
  PlayAudioFrame(nullptr, block);
  if (previous != nullptr) {
    setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

// A private PulseAudio with null sinks "mic" (the default source is its
// monitor) and "spk" (the default sink), on its own socket; see
// tests/e2e/media_pulse.sh, which the whole-process tests share.
struct PulseAudioDevices : ::testing::Test {
  static void SetUpTestSuite() {
    char dir[] = "/tmp/orvalen-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder = dir;
    const std::string script = std::string(ORVALEN_SOURCE_DIR) + "/tests/e2e/media_pulse.sh";
    const std::string command = script + " start " + folder;
    ASSERT_EQ(std::system(command.c_str()), 0) << "could not start the sound server";
    setenv("PULSE_SERVER", ("unix:" + folder + "/run/native").c_str(), 1);
  }
  static void TearDownTestSuite() {
    const std::string command =
        std::string(ORVALEN_SOURCE_DIR) + "/tests/e2e/media_pulse.sh stop " + folder;
    (void)std::system(command.c_str());
    unsetenv("PULSE_SERVER");
  }
  static std::string folder;
};
std::string PulseAudioDevices::folder;

// A 1 kHz tone block at 16 kHz (period 16 samples), amplitude 8000.
void ToneBlock(uint8_t* block, int32_t* phase) {
  for (int i = 0; i < kAudioFrameBytes / 2; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (*phase % 16) / 16.0));
    ++*phase;
    block[2 * i] = static_cast<uint8_t>(v & 0xFF);
    block[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
}

// Samples of `pcm` (S16LE) louder than 2000.
int LoudSamples(const std::vector<uint8_t>& pcm) {
  int loud = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto v = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8));
    loud += std::abs(v) > 2000;
  }
  return loud;
}

// Records `ms` of the speaker sink's monitor with parec into memory.
struct Recorder {
  FILE* pipe = nullptr;
  void Start(uint32_t ms) {
    char command[256];
    std::snprintf(command, sizeof command,
                  "timeout %.3f parec --device=spk.monitor --format=s16le --rate=16000 "
                  "--channels=1 --latency-msec=10 --raw",
                  ms / 1000.0);
    pipe = popen(command, "r");
  }
  std::vector<uint8_t> Finish() {
    std::vector<uint8_t> pcm;
    uint8_t chunk[4096];
    size_t n = 0;
    while (pipe != nullptr && (n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
      pcm.insert(pcm.end(), chunk, chunk + n);
    }
    if (pipe != nullptr) pclose(pipe);
    return pcm;
  }
};

TEST_F(PulseAudioDevices, CaptureDeliversTheToneFromTheDefaultSource) {
  AudioDevice* mic = OpenAudioDevice(1);
  ASSERT_NE(mic, nullptr);
  const std::string play = "paplay --device=mic --raw --format=s16le --rate=16000 --channels=1 " +
                           folder + "/tone1k.raw &";
  ASSERT_EQ(std::system(play.c_str()), 0);
  uint8_t block[kAudioFrameBytes];
  int blocks = 0;
  int toneBlocks = 0;
  const uint64_t start = TickCount64();
  while (TickCount64() - start < 2500) {
    if (ReadCapturedFrame(mic, block) == 1) {
      ++blocks;
      toneBlocks += LoudSamples(std::vector<uint8_t>(block, block + kAudioFrameBytes)) > 200;
    }
    SleepMs(6);
  }
  CloseAudioDevice(mic);
  // 2.5 s of capture is about 62 blocks; the 1 s tone fills about 25.
  EXPECT_GE(blocks, 35);
  EXPECT_LE(blocks, 70);
  EXPECT_GE(toneBlocks, 12);
  EXPECT_LE(toneBlocks, 30);
}

TEST_F(PulseAudioDevices, PlaybackInRealTimeIsHeardWhole) {
  AudioDevice* speaker = OpenAudioDevice(0);
  ASSERT_NE(speaker, nullptr);
  Recorder recorder;
  recorder.Start(1600);
  SleepMs(200);
  uint8_t block[kAudioFrameBytes];
  int32_t phase = 0;
  for (int i = 0; i < 20; ++i) {  // 800 ms of tone, one block per 40 ms
    ToneBlock(block, &phase);
    PlayAudioFrame(speaker, block);
    SleepMs(40);
  }
  const std::vector<uint8_t> pcm = recorder.Finish();
  CloseAudioDevice(speaker);
  // 20 blocks x 640 samples, of which 84 % exceed 2000 (|sin| > 0.25).
  const int loud = LoudSamples(pcm);
  EXPECT_GE(loud, 20 * 640 * 70 / 100) << pcm.size();
  EXPECT_LE(loud, 20 * 640 * 90 / 100) << pcm.size();
}

TEST_F(PulseAudioDevices, BurstBeyondSixWaitingBlocksIsDropped) {
  AudioDevice* speaker = OpenAudioDevice(0);
  ASSERT_NE(speaker, nullptr);
  Recorder recorder;
  recorder.Start(1400);
  SleepMs(200);
  uint8_t block[kAudioFrameBytes];
  int32_t phase = 0;
  for (int i = 0; i < 12; ++i) {  // twelve blocks at once: only six can wait
    ToneBlock(block, &phase);
    PlayAudioFrame(speaker, block);
  }
  const std::vector<uint8_t> pcm = recorder.Finish();
  CloseAudioDevice(speaker);
  const int loud = LoudSamples(pcm);
  EXPECT_GE(loud, 5 * 640 * 84 / 100) << pcm.size();  // the six that may wait are heard
  EXPECT_LE(loud, 7 * 640 * 84 / 100) << pcm.size();  // not the twelve
}

// The tick each block is said to start being heard at (the echo canceller's
// far-end timeline) against where it really sounds in the speaker's monitor:
// blocks in real time, and blocks that come late and start after a gap.
// Each block is one click at its first sample; tick differences and
// recorded distances between clicks must agree to the millisecond the tick
// resolves, gaps included. The stream's clock is the first timing report's
// until the median of the first five replaces it, once, in the first few
// hundred milliseconds; a report is good to a millisecond or two, so until
// the first late block (480 ms in) the ticks agree to 2 ms, and from it on
// exactly.
TEST_F(PulseAudioDevices, PlayStartTicksKeepTheDistancesThatAreHeard) {
  AudioDevice* speaker = OpenAudioDevice(0);
  ASSERT_NE(speaker, nullptr);
  Recorder recorder;
  recorder.Start(2600);
  SleepMs(200);
  uint8_t block[kAudioFrameBytes] = {};
  block[0] = 0x20;  // 20000 at the block's first sample
  block[1] = 0x4E;
  std::vector<uint32_t> ticks;
  for (int i = 0; i < 36; ++i) {
    PlayAudioFrame(speaker, block);
    uint32_t tick = 0;
    ASSERT_EQ(AudioDevicePlayStartMs(speaker, &tick), 1) << i;
    ticks.push_back(tick);
    SleepMs(i % 12 == 11 ? 130 : 40);  // every twelfth block is followed by a late one
  }
  const std::vector<uint8_t> pcm = recorder.Finish();
  CloseAudioDevice(speaker);
  // Each click's peak (the sound server resamples, so it spreads a little).
  std::vector<int64_t> clicks;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto v = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8));
    const auto at = static_cast<int64_t>(i / 2);
    if (std::abs(v) < 8000) continue;
    if (!clicks.empty() && at - clicks.back() < 160) continue;  // the same click
    clicks.push_back(at);
  }
  ASSERT_EQ(clicks.size(), ticks.size()) << "every block heard once";
  constexpr size_t kSettled = 12;  // the first late block
  for (size_t i = 1; i < ticks.size(); ++i) {
    const size_t from = i <= kSettled ? 0 : kSettled;
    const int64_t told = static_cast<int64_t>(ticks[i] - ticks[from]) * 16;
    const int64_t heard = clicks[i] - clicks[from];
    const double samples = i <= kSettled ? 2 * 16 + 2.0 : 2.0;
    EXPECT_NEAR(static_cast<double>(heard), static_cast<double>(told), samples) << "block " << i;
  }
  EXPECT_GT(ticks[12] - ticks[11], 40u) << "a late block starts after a gap";
}

// Stops the test's sound server (SIGSTOP) for as long as it lives: the
// server's socket still accepts, but nothing answers.
struct HungServer {
  explicit HungServer(const std::string& folder) {
    FILE* file = std::fopen((folder + "/pulse.pid").c_str(), "r");
    if (file != nullptr) {
      if (std::fscanf(file, "%d", &pid) != 1) pid = 0;
      std::fclose(file);
    }
    if (pid > 0) kill(pid, SIGSTOP);
  }
  ~HungServer() {
    if (pid > 0) kill(pid, SIGCONT);
  }
  int pid = 0;
};

// A hung sound server holds neither an open nor a close for long (libpulse
// alone would wait 30 s); the server serves again once it goes on, on the
// same connection or a fresh one.
TEST_F(PulseAudioDevices, HungSoundServerHoldsNoOpenOrClose) {
  constexpr uint64_t kWellBelowLibpulseMs = 12000;
  AudioDevice* speaker = OpenAudioDevice(0);
  ASSERT_NE(speaker, nullptr);
  AudioDevice* microphone = OpenAudioDevice(1);
  ASSERT_NE(microphone, nullptr);
  uint8_t block[kAudioFrameBytes] = {};
  PlayAudioFrame(speaker, block);
  SleepMs(100);
  {
    HungServer hung(folder);
    ASSERT_GT(hung.pid, 0);
    uint64_t start = TickCount64();
    CloseAudioDevice(speaker);
    EXPECT_LT(TickCount64() - start, kWellBelowLibpulseMs) << "close of the speaker";
    start = TickCount64();
    CloseAudioDevice(microphone);
    EXPECT_LT(TickCount64() - start, kWellBelowLibpulseMs) << "close of the microphone";
    // A new stream needs the server's answer: both opens give up.
    for (const int32_t capture : {1, 0}) {
      start = TickCount64();
      AudioDevice* device = OpenAudioDevice(capture);
      EXPECT_EQ(device, nullptr) << "capture " << capture;
      PlayAudioFrame(capture ? nullptr : device, block);
      CloseAudioDevice(device);
      EXPECT_LT(TickCount64() - start, kWellBelowLibpulseMs)
          << "open and close, capture " << capture;
    }
  }
  AudioDevice* mic = OpenAudioDevice(1);
  ASSERT_NE(mic, nullptr);
  CloseAudioDevice(mic);
}

}  // namespace
}  // namespace orvalen
