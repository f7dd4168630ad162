// The frame codec on the platform's JPEG coder, the probe's test pattern and
// the generation rule that keeps stale local pictures from being published.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <turbojpeg.h>
#endif

#include "call/call_state.h"
#include "tests/unit/client_fakes.h"
#include "tests/unit/video_test_pictures.h"
#include "video/frame_codec.h"
#include "video/video_uplink.h"

namespace orvalen {
namespace {

// Checks the JPEG codec by coding generated pictures and comparing decoded pixels, then checks how
// a captured picture enters the shared call state. Codec tests fill `frame`, encode it through the
// `jpeg` buffer and decode into `out`; partial decodes are held against a whole decode of the same
// bytes. The publishing tests read changeCounter as a stamp, optionally change gCallState, and
// then offer a picture with that stamp. A picture is 480 x 360 with three bytes a pixel in blue,
// green, red order, so a row takes 1440 bytes.
class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The codec is created after the thread's set-up and destroyed before its end; TearDown keeps
    // the reverse order.
    BeginCodecThread();
    codec = CreateFrameCodec();
    ASSERT_NE(codec, nullptr);
  }
  void TearDown() override {
    DestroyFrameCodec(codec);
    EndCodecThread();
  }
  std::vector<uint8_t> Encode(const VideoFrame& frame) {
    // Zero means the picture could not be coded, and it becomes an empty vector that callers must
    // check. The bytes are copied out, so the next Encode may reuse the buffer.
    const int32_t n = EncodeJpeg(codec, &frame, jpeg.get());
    return std::vector<uint8_t>(jpeg.get(), jpeg.get() + (n > 0 ? n : 0));
  }
  // The codec's JPEGs of a camera-like picture and of the test pattern, and a
  // grey-scale file of another coder.
  std::vector<std::pair<const char*, std::vector<uint8_t>>> SampleJpegs();
  // Owned by the fixture: made in SetUp and destroyed in TearDown.
  FrameCodec* codec = nullptr;
  std::unique_ptr<uint8_t[]> jpeg{new uint8_t[kMaxJpegBytes]};
  std::unique_ptr<VideoFrame> frame{new VideoFrame};
  std::unique_ptr<VideoFrame> out{new VideoFrame};
};

// A camera-like picture: smooth gradients with a soft round shape.
void FillCameraLike(VideoFrame* f) {
  for (int y = 0; y < kVideoHeight; ++y) {
    for (int x = 0; x < kVideoWidth; ++x) {
      uint8_t* p = f->pixels + y * kVideoStride + x * 3;
      const int dx = x - 240;
      const int dy = y - 170;
      // A disc of radius 90 around (240, 170), well inside the picture, with one flat colour that
      // the round-trip test reads at its centre.
      const bool face = dx * dx + dy * dy < 90 * 90;
      // The gradients stay within a byte: blue runs from 40 to 129, green from 60 to 139 and red
      // from 80 to 163, so no wrap puts a hard edge into the smooth picture.
      p[0] = static_cast<uint8_t>(face ? 90 : 40 + y / 4);
      p[1] = static_cast<uint8_t>(face ? 140 : 60 + x / 6);
      p[2] = static_cast<uint8_t>(face ? 200 : 80 + (x + y) / 10);
    }
  }
}

// Overwrites `frame` and the `jpeg` buffer. Each result is a copy, so the camera picture survives
// the coding of the pattern.
std::vector<std::pair<const char*, std::vector<uint8_t>>> CodecTest::SampleJpegs() {
  FillCameraLike(frame.get());
  std::vector<uint8_t> camera = Encode(*frame);
  FillTestPattern(frame.get(), 1000);
  std::vector<uint8_t> pattern = Encode(*frame);
  std::vector<uint8_t> grey(testing::kGrey480x360,
                            testing::kGrey480x360 + sizeof(testing::kGrey480x360));
  return {{"camera-like", camera}, {"pattern", pattern}, {"grey", grey}};
}

// A JPEG whose frame header claims another size.
std::vector<uint8_t> WithSize(std::vector<uint8_t> jpeg, int width, int height) {
  // Starts after the two-byte start marker and looks for a baseline (C0) or progressive (C2) frame
  // header. After the marker come two length bytes and one precision byte, so the height is at
  // offset 5 and the width at 7, high byte first: 640 is stored as 02 80. Only the first header
  // found is changed, and without one the bytes come back as they were.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

TEST_F(CodecTest, RoundTripKeepsGeometryAndIsClose) {
  FillCameraLike(frame.get());
  const std::vector<uint8_t> encoded = Encode(*frame);
  ASSERT_GT(encoded.size(), 0u);
  ASSERT_LE(encoded.size(), static_cast<size_t>(kMaxJpegBytes));
  EXPECT_EQ(encoded[0], 0xFF);
  EXPECT_EQ(encoded[1], 0xD8);
  EXPECT_EQ(encoded[encoded.size() - 2], 0xFF);  // a whole file: ends with EOI
  EXPECT_EQ(encoded[encoded.size() - 1], 0xD9);
  ASSERT_EQ(DecodeJpeg(codec, encoded.data(), static_cast<int32_t>(encoded.size()), out.get()), 1);
  long total = 0;
  int worst = 0;
  for (int i = 0; i < kVideoFrameBytes; ++i) {
    const int d = std::abs(int(out->pixels[i]) - int(frame->pixels[i]));
    total += d;
    worst = d > worst ? d : worst;
  }
  // The average error per byte is bounded, not the worst one, since coding loss gathers at the
  // disc's edge.
  EXPECT_LT(static_cast<double>(total) / kVideoFrameBytes, 3.0);
  EXPECT_GT(worst, 0);  // lossy, so close and not equal
  // Blue, green, red order survives: the shape's pixel is red-heavy.
  const uint8_t* centre = out->pixels + 170 * kVideoStride + 240 * 3;
  EXPECT_NEAR(centre[0], 90, 8);
  EXPECT_NEAR(centre[1], 140, 8);
  EXPECT_NEAR(centre[2], 200, 8);
}

TEST_F(CodecTest, DecodeRejections) {
  FillCameraLike(frame.get());
  const std::vector<uint8_t> good = Encode(*frame);
  ASSERT_FALSE(good.empty());
  // Each damaged file differs from a good one in a single respect, so a refusal can be put down to
  // that respect.
  std::vector<uint8_t> badFirst = good;
  badFirst[0] = 0xFE;
  std::vector<uint8_t> badSecond = good;
  badSecond[1] = 0xD9;
  struct RejectCase {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<RejectCase> cases = {
      {"three bytes", {0xFF, 0xD8, 0xFF}},
      {"first byte", badFirst},
      {"second byte", badSecond},
      {"640 x 480", WithSize(good, 640, 480)},
      {"360 x 480", WithSize(good, 360, 480)},
      {"480 x 361", WithSize(good, 480, 361)},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"marker then junk", {0xFF, 0xD8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(out->pixels, 0x5A, kVideoFrameBytes);
    EXPECT_EQ(DecodeJpeg(codec, c.bytes.data(), static_cast<int32_t>(c.bytes.size()), out.get()),
              0);
  }
  // Real, well-formed JPEG files of other sizes are refused before anything
  // is written; the same kind of file at 480 x 360 decodes.
  using testing::kGrey360x480;
  using testing::kGrey480x360;
  using testing::kGrey640x480;
  // The control case: a grey file of the right size decodes, so the refusals below come from the
  // size and not from the grey format.
  ASSERT_EQ(DecodeJpeg(codec, kGrey480x360, sizeof(kGrey480x360), out.get()), 1);
  // Byte 144302 is the red of pixel (100, 100): 100 * 1440 + 100 * 3 + 2.
  EXPECT_NEAR(out->pixels[144302], 128, 3);
  for (const auto& [name, bytes, size] :
       {std::tuple{"real 640 x 480", kGrey640x480, sizeof(kGrey640x480)},
        std::tuple{"real 360 x 480", kGrey360x480, sizeof(kGrey360x480)}}) {
    SCOPED_TRACE(name);
    std::memset(out->pixels, 0x5A, kVideoFrameBytes);
    ASSERT_EQ(DecodeJpeg(codec, bytes, static_cast<int32_t>(size), out.get()), 0);
    // Steps through the picture in 127 samples. 4099 leaves a remainder of 1 when divided by 3, so
    // the samples take turns among the three colours. A changed byte would mean that pixels were
    // written before the size was refused.
    for (int i = 0; i < kVideoFrameBytes; i += 4099) ASSERT_EQ(out->pixels[i], 0x5A);
  }
  // A null codec is answered with 0 in both directions.
  EXPECT_EQ(DecodeJpeg(nullptr, good.data(), static_cast<int32_t>(good.size()), out.get()), 0);
  EXPECT_EQ(EncodeJpeg(nullptr, frame.get(), jpeg.get()), 0);
}

TEST_F(CodecTest, NoiseOverTheLimitGivesNothing) {
  // A fixed seed gives the same noise on every run. The top byte of each step is used because the
  // low bits of such a generator repeat after short periods.
  uint32_t seed = 12345;
  for (int i = 0; i < kVideoFrameBytes; ++i) {
    seed = seed * 1103515245u + 12345u;
    frame->pixels[i] = static_cast<uint8_t>(seed >> 24);
  }
  std::memset(jpeg.get(), 0, kMaxJpegBytes);
  // Noise hardly compresses, so the file would exceed kMaxJpegBytes; the encoder reports 0 and not
  // a cut-off length.
  EXPECT_EQ(EncodeJpeg(codec, frame.get(), jpeg.get()), 0);
}

TEST_F(CodecTest, TestPatternSurvivesCodingWithItsRed) {
  FillTestPattern(frame.get(), 1000);
  const std::vector<uint8_t> encoded = Encode(*frame);
  ASSERT_FALSE(encoded.empty());
  ASSERT_EQ(DecodeJpeg(codec, encoded.data(), static_cast<int32_t>(encoded.size()), out.get()), 1);
  const int red = out->pixels[100 * kVideoStride + 100 * 3 + 2];
  // The pattern's red is 180 everywhere, and coding may move it by at most 14 either way.
  EXPECT_GE(red, 166);
  EXPECT_LE(red, 194);
}

#ifdef _WIN32
// Here a wanted range always yields the whole picture, so damage anywhere in the file fails every
// range.
constexpr bool kWholePicturesOnly = true;  // the imaging component
#else
// Here the decoder returns just the wanted rows, and the tests insist on the exact range.
constexpr bool kWholePicturesOnly = false;
#endif

// Rows a decode must hold for a wanted range: that range cut to the picture
// where the coder decodes parts, else the whole picture.
PictureRows HeldFor(PictureRows cut) { return kWholePicturesOnly ? kAllPictureRows : cut; }

// `rows` is half-open. An empty range also gives -1, so callers check the range they were given
// before they trust the comparison.
int FirstRowThatDiffers(const VideoFrame& a, const VideoFrame& b, PictureRows rows) {
  for (int y = rows.first; y < rows.end; ++y) {
    if (std::memcmp(a.pixels + y * kVideoStride, b.pixels + y * kVideoStride, kVideoStride) != 0) {
      return y;
    }
  }
  return -1;
}

TEST_F(CodecTest, RowsOfAPartAreThoseOfTheWholeDecode) {
  struct RangeCase {
    PictureRows wanted;
    PictureRows cut;  // `wanted` cut to the picture; empty: the whole picture
  };
  // Ranges are cut to rows 0 to 360: -20..40 becomes 0..40 and 300..999 becomes 300..360. A range
  // that is empty, reversed or wholly below the picture asks for the whole picture. JPEG codes
  // blocks in bands of 8 or 16 rows, so 15..17 crosses a band boundary and 16..32 lies exactly on
  // boundaries.
  const RangeCase ranges[] = {
      {{0, 360}, {0, 360}},   {{45, 315}, {45, 315}},   {{0, 315}, {0, 315}},
      {{45, 360}, {45, 360}}, {{0, 1}, {0, 1}},         {{359, 360}, {359, 360}},
      {{15, 17}, {15, 17}},   {{16, 32}, {16, 32}},     {{1, 359}, {1, 359}},
      {{-20, 40}, {0, 40}},   {{300, 999}, {300, 360}}, {{200, 200}, {0, 360}},
      {{250, 100}, {0, 360}}, {{400, 500}, {0, 360}},
  };
  std::unique_ptr<VideoFrame> whole(new VideoFrame);
  for (const auto& [name, jpeg] : SampleJpegs()) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(jpeg.empty());
    const int32_t length = static_cast<int32_t>(jpeg.size());
    ASSERT_EQ(DecodeJpeg(codec, jpeg.data(), length, whole.get()), 1);
    for (const RangeCase& c : ranges) {
      SCOPED_TRACE(::testing::Message() << "rows " << c.wanted.first << ".." << c.wanted.end);
      // Wipes the rows of the previous range, which would otherwise match the reference even if
      // this decode wrote nothing.
      std::memset(out->pixels, 0x5A, kVideoFrameBytes);
      const PictureRows held = DecodeJpegRows(codec, jpeg.data(), length, c.wanted, out.get());
      EXPECT_EQ(held.first, HeldFor(c.cut).first);
      EXPECT_EQ(held.end, HeldFor(c.cut).end);
      // Equal byte for byte, including the first and last row of a part, where colour upsampling
      // may need rows outside it.
      EXPECT_EQ(FirstRowThatDiffers(*out, *whole, held), -1);
    }
  }
}

TEST_F(CodecTest, APartFailsOnlyWhereItReadsDamage) {
  FillCameraLike(frame.get());
  const std::vector<uint8_t> good = Encode(*frame);
  ASSERT_FALSE(good.empty());
  std::unique_ptr<VideoFrame> whole(new VideoFrame);
  ASSERT_EQ(DecodeJpeg(codec, good.data(), static_cast<int32_t>(good.size()), whole.get()), 1);
  // JPEG data runs from top to bottom, so half of the bytes still hold the upper rows while the
  // lower ones are missing.
  const std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> marker = good;
  marker[1] = 0xD9;
  struct PartCase {
    const char* name;
    const std::vector<uint8_t>* bytes;
    PictureRows wanted;
    bool decodes;  // where the coder decodes parts
  };
  const std::vector<uint8_t> wide = WithSize(good, 640, 480);
  // Rows near the top decode from the cut file because the decoder stops before the damage, also
  // when it has to skip 40 rows first. A bad start marker or a wrong size fails every range, since
  // the header is read before any row. A null `bytes` stands for the three-byte array.
  const PartCase cases[] = {
      {"cut in half, top rows", &cut, {0, 60}, true},
      {"cut in half, middle rows skipped to", &cut, {40, 60}, true},
      {"cut in half, whole picture", &cut, {0, 360}, false},
      {"cut in half, bottom rows", &cut, {300, 360}, false},
      {"no start marker, top rows", &marker, {0, 60}, false},
      {"640 x 480, top rows", &wide, {0, 60}, false},
      {"three bytes", nullptr, {0, 60}, false},
  };
  const uint8_t three[3] = {0xFF, 0xD8, 0xFF};
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* data = c.bytes != nullptr ? c.bytes->data() : three;
    const int32_t length = c.bytes != nullptr ? static_cast<int32_t>(c.bytes->size()) : 3;
    const PictureRows held = DecodeJpegRows(codec, data, length, c.wanted, out.get());
    // Where only whole pictures are decoded, even the top rows of the cut file must fail.
    if (c.decodes && !kWholePicturesOnly) {
      EXPECT_EQ(held.first, c.wanted.first);
      EXPECT_EQ(held.end, c.wanted.end);
      EXPECT_EQ(FirstRowThatDiffers(*out, *whole, held), -1);
    } else {
      // Failure is reported as the empty range 0..0, which can't be confused with a whole picture.
      EXPECT_EQ(held.first, 0);
      EXPECT_EQ(held.end, 0);
    }
  }
  EXPECT_EQ(DecodeJpegRows(nullptr, good.data(), static_cast<int32_t>(good.size()), kAllPictureRows,
                           out.get())
                .end,
            0);
}

#ifndef _WIN32
// The codec decodes through libjpeg-turbo's libjpeg API; its pixels are
// those of the library's one-call TurboJPEG decode, byte for byte, so that a
// change of decoder settings (DCT, upsampling) cannot slip in unseen.
TEST_F(CodecTest, PixelsAreThoseOfTheOneCallDecode) {
  tjhandle library = tjInitDecompress();
  ASSERT_NE(library, nullptr);
  std::unique_ptr<VideoFrame> reference(new VideoFrame);
  for (const auto& [name, jpeg] : SampleJpegs()) {
    SCOPED_TRACE(name);
    // Flags of 0 select the library's default DCT and upsampling, and TJPF_BGR matches the byte
    // order of VideoFrame.
    ASSERT_EQ(tjDecompress2(library, jpeg.data(), jpeg.size(), reference->pixels, kVideoWidth,
                            kVideoStride, kVideoHeight, TJPF_BGR, 0),
              0);
    ASSERT_EQ(DecodeJpeg(codec, jpeg.data(), static_cast<int32_t>(jpeg.size()), out.get()), 1);
    EXPECT_EQ(FirstRowThatDiffers(*out, *reference, kAllPictureRows), -1);
  }
  tjDestroy(library);
}
#endif

TEST(TestPattern, ValuesAtTwoTicks) {
  std::unique_ptr<VideoFrame> a(new VideoFrame);
  std::unique_ptr<VideoFrame> b(new VideoFrame);
  const uint32_t t = 4000000u;  // a multiple of 20: (T + 40) / 20 is T / 20 + 2
  FillTestPattern(a.get(), t);
  FillTestPattern(b.get(), t + 40);
  EXPECT_EQ(a->pixels[144302], 180);  // red of pixel (100, 100)
  for (int y = 0; y < kVideoHeight; y += 7) {
    for (int x = 0; x < kVideoWidth; x += 5) {
      const uint8_t* p = a->pixels + y * kVideoStride + x * 3;
      const uint8_t* q = b->pixels + y * kVideoStride + x * 3;
      // Blue moves with time and wraps at 256: t / 20 is 200000, which leaves 64, so column 0
      // holds 64 and column 200 holds 264 - 256 = 8.
      ASSERT_EQ(p[0], static_cast<uint8_t>(x + t / 20)) << x << "," << y;
      // The cast takes the difference modulo 256, so a step from 255 to 1 still counts as 2.
      ASSERT_EQ(static_cast<uint8_t>(q[0] - p[0]), 2);
      ASSERT_EQ(p[1], static_cast<uint8_t>(y));
      ASSERT_EQ(q[1], p[1]);
      ASSERT_EQ(p[2], 180);
      ASSERT_EQ(q[2], 180);
    }
  }
}

// Puts the call state into the one condition in which a picture may be published, connected and
// with the camera on; each test then departs from it.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetFakes();
    gCallState.connected.store(1);
    gCallState.cameraOn.store(1);
    FillTestPattern(pattern.get(), 0);
  }
  // Leaves no notice sink registered for the tests that follow.
  void TearDown() override { RegisterNoticeSink(nullptr, nullptr); }
  // As the video thread: the pattern in a picture of its own, kept by the
  // slot when published, else still the caller's.
  int Publish(int32_t stamp) {
    SharedPicture* picture = TakePicture();
    // -1 tells a lack of pictures apart from 0, a picture that was refused.
    if (picture == nullptr) return -1;
    std::memcpy(picture->pixels, pattern->pixels, kVideoFrameBytes);
    const int kept = PublishLocalPicture(picture, jpeg, 4, stamp);
    // A kept picture now belongs to the slot, so releasing it here as well would give it back
    // twice.
    if (kept == 0) ReleasePicture(picture);
    return kept;
  }
  int PreviewShown() {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    return gCallState.slots[kPreviewSlot].hasVideo;
  }
  std::unique_ptr<VideoFrame> pattern{new VideoFrame};
  const uint8_t jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
};

TEST_F(PublishTest, FreshPictureIsPublishedTwice) {
  const int32_t stamp = gCallState.changeCounter.load();
  uint32_t serial = kNoPictureSerial;
  for (int picture = 0; picture < 2; ++picture) {  // each stored picture: a new serial
    EXPECT_EQ(Publish(stamp), 1);
    // Taken anew in each round, so the lock is free again when the next Publish runs.
    std::lock_guard<std::mutex> hold(gCallState.lock);
    EXPECT_NE(gCallState.slots[kPreviewSlot].pictureSerial, kNoPictureSerial);
    EXPECT_NE(gCallState.slots[kPreviewSlot].pictureSerial, serial);
    serial = gCallState.slots[kPreviewSlot].pictureSerial;
  }
  std::lock_guard<std::mutex> hold(gCallState.lock);
  EXPECT_EQ(gCallState.slots[kPreviewSlot].hasVideo, 1);
  // Must hold before the comparison below reads through the pointer.
  ASSERT_NE(gCallState.slots[kPreviewSlot].frame, nullptr);
  EXPECT_EQ(
      std::memcmp(gCallState.slots[kPreviewSlot].frame->pixels, pattern->pixels, kVideoFrameBytes),
      0);
  // Still 4 after two pictures: the newer JPEG replaces the waiting one and isn't appended to it.
  EXPECT_EQ(gCallState.pendingJpegLength, 4);
  EXPECT_EQ(std::memcmp(gCallState.pendingJpeg, jpeg, 4), 0);
}

TEST_F(PublishTest, OnlyAKeptPictureWakesTheSender) {
  using Clock = std::chrono::steady_clock;
  // A wake is remembered until someone waits, so one left by an earlier test would end the 30 ms
  // wait below too soon.
  WaitForUplinkWork(0);  // no wake left over
  const int32_t stamp = gCallState.changeCounter.load();
  gCallState.changeCounter.fetch_add(1);
  EXPECT_EQ(Publish(stamp), 0);  // stale: nothing to send, no wake
  Clock::time_point start = Clock::now();
  WaitForUplinkWork(30);
  // The wait ran its full time, which proves that the refused picture sent no wake.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(Publish(gCallState.changeCounter.load()), 1);
  start = Clock::now();
  WaitForUplinkWork(60000);  // the sender's pause ends at once
  // The wake came before the wait began and still ends it. Half of the 60-second timeout leaves
  // room for a slow machine and still fails if the wake is lost.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(30000));
}

TEST_F(PublishTest, PictureInFlightAcrossAChangeIsDropped) {
  struct StaleCase {
    const char* name;
    void (*change)();
  };
  // After the double toggle and after the welcome both flags read as they did at the start, so
  // only changeCounter betrays the stale picture. In the last two cases the counter is unchanged
  // and the cleared flag alone must refuse it.
  const StaleCase cases[] = {
      {"camera toggled off and on",
       [] {
         // The camera command's step, twice: on -> off -> on.
         for (int i = 0; i < 2; ++i) {
           // The step changes several fields together, so it holds the lock that readers of the
           // slots take.
           std::lock_guard<std::mutex> hold(gCallState.lock);
           gCallState.changeCounter.fetch_add(1);
           gCallState.slots[kPreviewSlot].hasVideo = 0;
           gCallState.cameraOn.store(gCallState.cameraOn.load() == 0 ? 1 : 0);
           gCallState.pendingJpegLength = 0;
         }
       }},
      {"welcome of a new connection", [] { gCallState.changeCounter.fetch_add(1); }},
      {"connection ended", [] { gCallState.connected.store(0); }},
      {"camera off", [] { gCallState.cameraOn.store(0); }},
  };
  for (const StaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Run again for each case, because an earlier one may have left `connected` or `cameraOn` at 0
    // and the refusal would then prove nothing.
    SetUp();
    const int32_t stamp = gCallState.changeCounter.load();  // read before capture
    c.change();                                             // while encoding
    EXPECT_EQ(Publish(stamp), 0);
    EXPECT_EQ(PreviewShown(), 0);
    // Taken only after PreviewShown has returned, since that method locks the same mutex, which
    // isn't recursive.
    std::lock_guard<std::mutex> hold(gCallState.lock);
    EXPECT_EQ(gCallState.pendingJpegLength, 0);
  }
}

}  // namespace
}  // namespace orvalen
