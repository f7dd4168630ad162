// The portable media rules: the audio rings and the camera's format choice,
// strides, throttle and crop-and-scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/audio_ring.h"
#include "video/camera_frames.h"

namespace orvalen {
namespace {

// ---- audio rings ---------------------------------------------------------

std::vector<uint8_t> Block(uint8_t fill, int32_t bytes = kAudioFrameBytes) {
  return std::vector<uint8_t>(static_cast<size_t>(bytes), fill);
}

struct CaptureRingTest : ::testing::Test {
  void SetUp() override { StartCaptureRing(&ring); }
  AudioRing ring = {};
  uint8_t target[kAudioFrameBytes] = {};
};

TEST_F(CaptureRingTest, NothingRecordedDeliversNothing) {
  std::memset(target, 0x77, sizeof target);
  EXPECT_EQ(TakeCapturedBlock(&ring, target), 0);
  EXPECT_EQ(target[0], 0x77);
}

TEST_F(CaptureRingTest, TwoBlocksBetweenPollsDeliverOnlyTheNewer) {
  ASSERT_EQ(RecordCaptureBlock(&ring, Block(1).data(), kAudioFrameBytes), 1);
  ASSERT_EQ(RecordCaptureBlock(&ring, Block(2).data(), kAudioFrameBytes), 1);
  ASSERT_EQ(TakeCapturedBlock(&ring, target), 1);
  EXPECT_EQ(target[0], 2);
  EXPECT_EQ(target[kAudioFrameBytes - 1], 2);
  EXPECT_EQ(TakeCapturedBlock(&ring, target), 0);  // the older one is never delivered
  EXPECT_EQ(QueuedBlockCount(&ring), kAudioRingBlocks);
}

TEST_F(CaptureRingTest, ShortBlockIsRequeuedAndNotDelivered) {
  ASSERT_EQ(RecordCaptureBlock(&ring, Block(5, 600).data(), 600), 1);
  std::memset(target, 0x77, sizeof target);
  EXPECT_EQ(TakeCapturedBlock(&ring, target), 0);
  EXPECT_EQ(target[0], 0x77);
  EXPECT_EQ(QueuedBlockCount(&ring), kAudioRingBlocks);
  // A full block after the short one is delivered; a short one after a full
  // one does not hide it.
  ASSERT_EQ(RecordCaptureBlock(&ring, Block(6).data(), kAudioFrameBytes), 1);
  ASSERT_EQ(RecordCaptureBlock(&ring, Block(7, 2).data(), 2), 1);
  EXPECT_EQ(TakeCapturedBlock(&ring, target), 1);
  EXPECT_EQ(target[0], 6);
}

TEST_F(CaptureRingTest, SixUnreadBlocksFillTheRingAndTheSeventhIsLost) {
  for (uint8_t i = 1; i <= kAudioRingBlocks; ++i) {
    ASSERT_EQ(RecordCaptureBlock(&ring, Block(i).data(), kAudioFrameBytes), 1);
  }
  EXPECT_EQ(RecordCaptureBlock(&ring, Block(9).data(), kAudioFrameBytes), 0);
  ASSERT_EQ(TakeCapturedBlock(&ring, target), 1);
  EXPECT_EQ(target[0], kAudioRingBlocks);
  // The ring goes round: the next recording lands and is delivered.
  ASSERT_EQ(RecordCaptureBlock(&ring, Block(10).data(), kAudioFrameBytes), 1);
  ASSERT_EQ(TakeCapturedBlock(&ring, target), 1);
  EXPECT_EQ(target[0], 10);
}

struct PlaybackRingTest : ::testing::Test {
  void SetUp() override { StartPlaybackRing(&ring); }
  AudioRing ring = {};
};

TEST_F(PlaybackRingTest, SeventhBlockIsDroppedWhileSixWait) {
  for (uint8_t i = 1; i <= kAudioRingBlocks; ++i) {
    const uint8_t* queued = QueuePlaybackBlock(&ring, Block(i).data());
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued[0], i);
  }
  EXPECT_EQ(QueuedBlockCount(&ring), kAudioRingBlocks);
  EXPECT_EQ(QueuePlaybackBlock(&ring, Block(7).data()), nullptr);
  // Nothing of the dropped block reached the ring.
  for (int i = 0; i < kAudioRingBlocks; ++i) EXPECT_EQ(ring.blocks[i][0], i + 1);
}

TEST_F(PlaybackRingTest, PlayedBlocksMakeRoomOldestFirst) {
  for (uint8_t i = 1; i <= kAudioRingBlocks; ++i) {
    ASSERT_NE(QueuePlaybackBlock(&ring, Block(i).data()), nullptr);
  }
  RetirePlayedBlocks(&ring, 4);  // blocks 1 and 2 played
  EXPECT_EQ(QueuedBlockCount(&ring), 4);
  EXPECT_EQ(ring.state[0], kAudioBlockIdle);
  EXPECT_EQ(ring.state[1], kAudioBlockIdle);
  EXPECT_EQ(ring.state[2], kAudioBlockQueued);
  const uint8_t* a = QueuePlaybackBlock(&ring, Block(8).data());
  const uint8_t* b = QueuePlaybackBlock(&ring, Block(9).data());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a, ring.blocks[0]);
  EXPECT_EQ(b, ring.blocks[1]);
  EXPECT_EQ(QueuePlaybackBlock(&ring, Block(10).data()), nullptr);
  RetirePlayedBlocks(&ring, 0);
  EXPECT_EQ(QueuedBlockCount(&ring), 0);
  RetirePlayedBlocks(&ring, 3);  // more waiting than queued: nothing changes
  EXPECT_EQ(QueuedBlockCount(&ring), 0);
  EXPECT_NE(QueuePlaybackBlock(&ring, Block(11).data()), nullptr);
}

// ---- camera: native format, stride, throttle, verdict --------------------

struct ChoiceCase {
  const char* name;
  std::vector<CameraNativeType> types;
  int32_t expected;
};

TEST(CameraFormat, ChoosesTheClosestSizeFirstMetOnTies) {
  const ChoiceCase cases[] = {
      {"720p, 800x600, 640x360 -> 640x360", {{1, 1280, 720}, {1, 800, 600}, {1, 640, 360}}, 2},
      {"640x400 before 720x480", {{1, 640, 400}, {1, 720, 480}}, 0},
      {"720x480 before 640x400", {{1, 720, 480}, {1, 640, 400}}, 0},
      {"4097 wide never chosen", {{1, 4097, 480}, {1, 1920, 1080}}, 1},
      {"4096 is allowed", {{1, 4096, 480}}, 0},
      {"no frame size never chosen", {{0, 640, 480}, {1, 320, 240}}, 1},
      {"zero and negative sizes skipped", {{1, 0, 480}, {1, 640, -1}, {1, 1, 1}}, 2},
      {"none qualifies", {{0, 640, 480}, {1, 4097, 4097}}, -1},
      {"empty", {}, -1},
  };
  for (const ChoiceCase& c : cases) {
    EXPECT_EQ(ChooseCameraNativeType(c.types.data(), static_cast<int32_t>(c.types.size())),
              c.expected)
        << c.name;
    // The Media Foundation backend walks the types once and keeps a type
    // only while the rule over those met so far picks the newest: that walk
    // must end on the same choice.
    int32_t kept = -1;
    for (int32_t met = 1; met <= static_cast<int32_t>(c.types.size()); ++met) {
      if (ChooseCameraNativeType(c.types.data(), met) == met - 1) kept = met - 1;
    }
    EXPECT_EQ(kept, c.expected) << c.name << " (walk)";
  }
}

TEST(CameraFormat, LooksAtNoMoreThan256Types) {
  std::vector<CameraNativeType> types(300, CameraNativeType{1, 4000, 4000});
  types[255] = {1, 1000, 1000};
  types[256] = {1, 640, 480};  // perfect, but beyond the walk
  EXPECT_EQ(ChooseCameraNativeType(types.data(), 300), 255);
}

TEST(CameraStride, MissingMeansBottomUpAndLimitsHold) {
  struct Case {
    int32_t width, hasStride, reported, ok, stride;
  } const cases[] = {
      {640, 0, 0, 1, -2560},      // missing: bottom-up, 4 x width
      {640, 1, 2560, 1, 2560},    // top-down, tight
      {640, 1, -2560, 1, -2560},  // bottom-up, reported
      {640, 1, 2816, 1, 2816},    // padded rows
      {640, 1, 2556, 0, 0},       // shorter than a row
      {640, 1, -2556, 0, 0},        {640, 1, 0, 0, 0},
      {4096, 1, 16384, 1, 16384},   {4096, 1, 32768, 1, 32768},
      {4096, 1, -32768, 1, -32768}, {4096, 1, 32772, 0, 0},  // beyond the accepted range
      {4096, 1, -32772, 0, 0},      {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t stride = 0;
    EXPECT_EQ(ResolveCameraStride(c.width, c.hasStride, c.reported, &stride), c.ok)
        << c.width << " " << c.reported;
    if (c.ok) {
      EXPECT_EQ(stride, c.stride) << c.width << " " << c.reported;
    }
  }
}

TEST(CameraThrottle, FirstConvertsThenOnePer80Ms) {
  uint64_t due = 0;
  const uint64_t start = 5000000000ull;  // beyond 32 bits: the 64-bit tick is used
  EXPECT_EQ(CameraThrottleAdmits(&due, start), 1);
  EXPECT_EQ(due, start + 80);
  EXPECT_EQ(CameraThrottleAdmits(&due, start + 30), 0);
  EXPECT_EQ(due, start + 80);  // a dropped picture does not move the deadline
  EXPECT_EQ(CameraThrottleAdmits(&due, start + 79), 0);
  EXPECT_EQ(CameraThrottleAdmits(&due, start + 80), 1);
  EXPECT_EQ(due, start + 160);
}

TEST(CameraRead, FailFlagsWinOverAPicture) {
  struct Case {
    int32_t failed;
    uint32_t flags;
    int32_t picture, verdict;
  } const cases[] = {
      {0, 0, 1, 1},
      {0, 0, 0, 0},                          // a gap
      {1, 0, 1, -1},                         // the read failed
      {0, kCameraFlagFormatChanged, 1, -1},  // format change with a picture
      {0, kCameraFlagEndOfStream, 0, -1},
      {0, kCameraFlagError, 1, -1},
      {0, 0x4, 1, 1},  // other flags do not matter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraReadVerdict(c.failed, c.flags, c.picture), c.verdict) << c.flags;
  }
}

// ---- camera: crop and scale ----------------------------------------------

// A BGRX picture whose every pixel names its own coordinates, stored with
// `stride` (negative: bottom-up, so memory row 0 is picture row height-1).
struct Picture {
  int32_t width, height, stride;
  std::vector<uint8_t> bytes;
};

Picture MakePicture(int32_t width, int32_t height, int32_t stride) {
  Picture p{width, height, stride,
            std::vector<uint8_t>(static_cast<size_t>(height) * std::abs(stride), 0xEE)};
  for (int32_t y = 0; y < height; ++y) {
    const int32_t memoryRow = stride >= 0 ? y : height - 1 - y;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* px = &p.bytes[static_cast<size_t>(memoryRow) * std::abs(stride) + x * 4];
      px[0] = static_cast<uint8_t>(x & 0xFF);
      px[1] = static_cast<uint8_t>(((x >> 8) & 0xF) | ((y & 0xF) << 4));
      px[2] = static_cast<uint8_t>(y >> 4);
      px[3] = 0x5A;
    }
  }
  return p;
}

// The picture coordinates that destination pixel (x, y) came from.
void SourceOf(const VideoFrame& frame, int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
  const uint8_t* px = &frame.pixels[y * kVideoStride + x * 3];
  *sx = px[0] | ((px[1] & 0xF) << 8);
  *sy = (px[1] >> 4) | (px[2] << 4);
}

struct CropCase {
  const char* name;
  int32_t width, height, stride;
  int32_t left, top;     // expected crop origin
  int32_t cropW, cropH;  // expected crop size
};

TEST(CameraCrop, SamplesTheCentred43AreaTopRowFirst) {
  const CropCase cases[] = {
      {"1920x1080: centred 1440x1080, every third pixel", 1920, 1080, 7680, 240, 0, 1440, 1080},
      {"640x360: 80 columns off each side, one to one", 640, 360, 2560, 80, 0, 480, 360},
      {"640x480 reduced as a whole", 640, 480, 2560, 0, 0, 640, 480},
      {"320x240 enlarged", 320, 240, 1280, 0, 0, 320, 240},
      {"640x480 bottom-up", 640, 480, -2560, 0, 0, 640, 480},
      {"480x640 portrait loses top and bottom", 480, 640, 1920, 0, 140, 480, 360},
      {"padded rows", 500, 375, 2048, 0, 0, 500, 375},
  };
  static VideoFrame frame;
  for (const CropCase& c : cases) {
    const Picture p = MakePicture(c.width, c.height, c.stride);
    std::memset(frame.pixels, 0, sizeof frame.pixels);
    ASSERT_EQ(CropAndScaleCameraPicture(p.bytes.data(), p.bytes.size(), c.width, c.height, c.stride,
                                        &frame),
              1)
        << c.name;
    int32_t wrong = 0;
    for (int32_t y = 0; y < kVideoHeight; ++y) {
      for (int32_t x = 0; x < kVideoWidth; ++x) {
        int32_t sx = 0, sy = 0;
        SourceOf(frame, x, y, &sx, &sy);
        wrong +=
            sx != c.left + x * c.cropW / kVideoWidth || sy != c.top + y * c.cropH / kVideoHeight;
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

TEST(CameraCrop, NamedSamplesOfTheStatedCases) {
  static VideoFrame frame;
  int32_t sx = 0, sy = 0;
  // 1920x1080: every third pixel and row from column 240.
  Picture p = MakePicture(1920, 1080, 7680);
  ASSERT_EQ(CropAndScaleCameraPicture(p.bytes.data(), p.bytes.size(), 1920, 1080, 7680, &frame), 1);
  SourceOf(frame, 1, 1, &sx, &sy);
  EXPECT_EQ(sx, 243);
  EXPECT_EQ(sy, 3);
  SourceOf(frame, 479, 359, &sx, &sy);
  EXPECT_EQ(sx, 240 + 1437);
  EXPECT_EQ(sy, 1077);
  // 320x240: each source column appears once or twice, none skipped.
  p = MakePicture(320, 240, 1280);
  ASSERT_EQ(CropAndScaleCameraPicture(p.bytes.data(), p.bytes.size(), 320, 240, 1280, &frame), 1);
  int32_t seen[320] = {};
  for (int32_t x = 0; x < kVideoWidth; ++x) {
    SourceOf(frame, x, 0, &sx, &sy);
    ASSERT_LT(sx, 320);
    ++seen[sx];
  }
  for (int32_t count : seen) {
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 2);
  }
  // Bottom-up: the last row in memory is destination row 0.
  p = MakePicture(640, 480, -2560);
  ASSERT_EQ(CropAndScaleCameraPicture(p.bytes.data(), p.bytes.size(), 640, 480, -2560, &frame), 1);
  const uint8_t* lastMemoryRow = &p.bytes[479 * 2560];
  EXPECT_EQ(std::memcmp(&frame.pixels[0], lastMemoryRow, 3), 0);
  // The ignored fourth byte never reaches the frame.
  EXPECT_NE(frame.pixels[3], 0x5A);
}

TEST(CameraCrop, RefusesShortBuffersAndBadGeometry) {
  static VideoFrame frame;
  std::memset(frame.pixels, 0x11, sizeof frame.pixels);
  const Picture p = MakePicture(640, 480, 2560);
  struct Case {
    size_t length;
    int32_t width, height, stride;
  } const cases[] = {
      {p.bytes.size() - 1, 640, 480, 2560},  // one byte short of height x |stride|
      {p.bytes.size() - 1, 640, 480, -2560},
      {p.bytes.size(), 640, 480, 2556},  // stride shorter than a row
      {p.bytes.size(), 0, 480, 2560},
      {p.bytes.size(), 640, 0, 2560},
      {p.bytes.size(), 4097, 1, 40000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        CropAndScaleCameraPicture(p.bytes.data(), c.length, c.width, c.height, c.stride, &frame),
        -1)
        << c.length << " " << c.width << " " << c.stride;
  }
  EXPECT_EQ(frame.pixels[0], 0x11);  // nothing written
}

}  // namespace
}  // namespace orvalen
