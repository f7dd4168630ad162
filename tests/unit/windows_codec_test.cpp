// The WIC frame codec and the no-camera path of the Media Foundation
// backend, run under Wine. Pictures of other sizes are made with WIC
// directly, since the codec itself only ever writes 480 x 360.
#include <windows.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "video/camera.h"
#include "video/frame_codec.h"

namespace orvalen {
namespace {

class CodecTest : public testing::Test {
 protected:
  void SetUp() override {
    BeginCodecThread();
    codec = CreateFrameCodec();
    ASSERT_NE(codec, nullptr);
    source = static_cast<VideoFrame*>(std::calloc(1, sizeof(VideoFrame)));
    decoded = static_cast<VideoFrame*>(std::calloc(1, sizeof(VideoFrame)));
  }
  void TearDown() override {
    DestroyFrameCodec(codec);
    EndCodecThread();
    std::free(source);
    std::free(decoded);
  }
  FrameCodec* codec = nullptr;
  VideoFrame* source = nullptr;
  VideoFrame* decoded = nullptr;
  uint8_t jpeg[kMaxJpegBytes];
};

void FillGradient(VideoFrame* frame) {
  for (int y = 0; y < kVideoHeight; ++y) {
    for (int x = 0; x < kVideoWidth; ++x) {
      uint8_t* p = &frame->pixels[y * kVideoStride + x * 3];
      p[0] = static_cast<uint8_t>(x / 2);
      p[1] = static_cast<uint8_t>(y / 2);
      p[2] = 180;
    }
  }
}

// A JPEG of any size written by WIC itself, for the decoder's size check.
std::vector<uint8_t> WicJpeg(UINT width, UINT height) {
  IWICImagingFactory* factory = nullptr;
  IStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3, 90);
  std::vector<uint8_t> out;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
      SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) &&
      SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
      SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) &&
      SUCCEEDED(frame->Initialize(nullptr)) && SUCCEEDED(frame->SetSize(width, height)) &&
      SUCCEEDED(frame->SetPixelFormat(&format)) &&
      SUCCEEDED(
          frame->WritePixels(height, width * 3, static_cast<UINT>(pixels.size()), pixels.data())) &&
      SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit())) {
    STATSTG stat = {};
    LARGE_INTEGER start = {};
    ULONG read = 0;
    stream->Stat(&stat, STATFLAG_NONAME);
    out.resize(static_cast<size_t>(stat.cbSize.QuadPart));
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    stream->Read(out.data(), static_cast<ULONG>(out.size()), &read);
    out.resize(read);
  }
  if (frame != nullptr) frame->Release();
  if (encoder != nullptr) encoder->Release();
  if (stream != nullptr) stream->Release();
  if (factory != nullptr) factory->Release();
  return out;
}

TEST_F(CodecTest, RoundTripKeepsGeometryAndComesBackClose) {
  FillGradient(source);
  const int32_t n = EncodeJpeg(codec, source, jpeg);
  ASSERT_GT(n, 0);
  ASSERT_LE(n, kMaxJpegBytes);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[n - 2], 0xFF);  // ends with the end-of-image marker
  EXPECT_EQ(jpeg[n - 1], 0xD9);
  ASSERT_EQ(DecodeJpeg(codec, jpeg, n, decoded), 1);
  int64_t total = 0;
  for (int i = 0; i < kVideoFrameBytes; ++i)
    total += std::abs(source->pixels[i] - decoded->pixels[i]);
  EXPECT_LT(static_cast<double>(total) / kVideoFrameBytes, 3.0);
  // The probe's check: red of pixel (100, 100) stays near 180.
  const int red = decoded->pixels[100 * kVideoStride + 100 * 3 + 2];
  EXPECT_GE(red, 166);
  EXPECT_LE(red, 194);
}

TEST_F(CodecTest, OversizedEncodingGivesZero) {
  std::mt19937 random(7);
  for (int i = 0; i < kVideoFrameBytes; ++i) source->pixels[i] = static_cast<uint8_t>(random());
  EXPECT_EQ(EncodeJpeg(codec, source, jpeg), 0);
  EXPECT_EQ(EncodeJpeg(nullptr, source, jpeg), 0);
}

TEST_F(CodecTest, DecoderRefusesOtherSizesAndBadStarts) {
  for (const auto& size : {std::pair<UINT, UINT>{640, 480}, {360, 480}, {480, 361}}) {
    const std::vector<uint8_t> other = WicJpeg(size.first, size.second);
    ASSERT_GT(other.size(), 4u);
    EXPECT_EQ(DecodeJpeg(codec, other.data(), static_cast<int32_t>(other.size()), decoded), 0)
        << size.first << " x " << size.second;
  }
  FillGradient(source);
  const int32_t n = EncodeJpeg(codec, source, jpeg);
  ASSERT_GT(n, 0);
  EXPECT_EQ(DecodeJpeg(codec, jpeg, 3, decoded), 0);
  EXPECT_EQ(DecodeJpeg(nullptr, jpeg, n, decoded), 0);
  EXPECT_EQ(DecodeJpeg(codec, jpeg, n / 2, decoded), 0) << "a truncated JPEG";
  jpeg[1] = 0xD9;
  EXPECT_EQ(DecodeJpeg(codec, jpeg, n, decoded), 0);
  jpeg[0] = 0x00;
  jpeg[1] = 0xD8;
  EXPECT_EQ(DecodeJpeg(codec, jpeg, n, decoded), 0);
  DestroyFrameCodec(nullptr);
}

// Wine lists no camera: the open fails cleanly, repeatedly, and closing
// none is harmless.
TEST(WindowsDevices, NoCameraOpensNothing) {
  BeginCodecThread();
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(OpenCamera(), nullptr);
  CloseCamera(nullptr);
  EndCodecThread();
}

}  // namespace
}  // namespace orvalen
