// A small command-line front of the frame codec, built for Linux and for
// Windows, so that the windows codec tests can hand pictures from one
// platform's JPEG coder to the other's. Raw frames are VideoFrame bytes.
//   codec_check pattern OUT.bgr        smooth test picture
//   codec_check noise OUT.bgr          random picture (incompressible)
//   codec_check encode IN.bgr OUT.jpg  exit 0 and the JPEG written, else 1
//   codec_check decode IN.jpg OUT.bgr  exit 0 and the frame written, else 1
//   codec_check compare A.bgr B.bgr    exit 0 when close (lossy coding)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "call/video_frame.h"
#include "video/frame_codec.h"

namespace {

using orvalen::kMaxJpegBytes;
using orvalen::kVideoFrameBytes;
using orvalen::kVideoHeight;
using orvalen::kVideoWidth;
using orvalen::VideoFrame;

// Mean absolute difference per byte that still counts as "close" for the
// test picture at quality 61 (an unrelated picture differs by about 80;
// single bytes at the picture's hard edges may differ much more).
constexpr double kMaxMeanDifference = 6.0;
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

uint8_t gFileBuffer[kMaxFileBytes];
VideoFrame gFrameA;
VideoFrame gFrameB;

long ReadFile(const char* path, uint8_t* out, size_t capacity) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return -1;
  const size_t n = std::fread(out, 1, capacity, file);
  std::fclose(file);
  return static_cast<long>(n);
}

bool WriteFile(const char* path, const uint8_t* data, size_t length) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(data, 1, length, file) == length;
  return std::fclose(file) == 0 && ok;
}

bool ReadFrame(const char* path, VideoFrame* frame) {
  return ReadFile(path, frame->pixels, kVideoFrameBytes) == kVideoFrameBytes;
}

void FillPattern(VideoFrame* frame) {
  for (int y = 0; y < kVideoHeight; ++y) {
    for (int x = 0; x < kVideoWidth; ++x) {
      uint8_t* p = &frame->pixels[y * orvalen::kVideoStride + x * 3];
      p[0] = static_cast<uint8_t>(x * 255 / (kVideoWidth - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (kVideoHeight - 1));
      p[2] = static_cast<uint8_t>(((x / 60 + y / 60) % 2) ? 200 : 60);
    }
  }
}

void FillNoise(VideoFrame* frame) {
  std::mt19937 random(12345);
  for (int i = 0; i < kVideoFrameBytes; ++i) frame->pixels[i] = static_cast<uint8_t>(random());
}

int Compare(const VideoFrame& a, const VideoFrame& b) {
  uint64_t total = 0;
  int largest = 0;
  for (int i = 0; i < kVideoFrameBytes; ++i) {
    const int d = std::abs(static_cast<int>(a.pixels[i]) - static_cast<int>(b.pixels[i]));
    total += static_cast<uint64_t>(d);
    if (d > largest) largest = d;
  }
  const double mean = static_cast<double>(total) / kVideoFrameBytes;
  std::printf("mean difference %.3f, largest %d\n", mean, largest);
  return mean <= kMaxMeanDifference ? 0 : 1;
}

int RunCodec(const char* command, const char* in, const char* out) {
  orvalen::FrameCodec* codec = orvalen::CreateFrameCodec();
  if (codec == nullptr) {
    std::fprintf(stderr, "no codec\n");
    return 2;
  }
  int result = 1;
  if (std::strcmp(command, "encode") == 0) {
    if (ReadFrame(in, &gFrameA)) {
      const int32_t n = orvalen::EncodeJpeg(codec, &gFrameA, gFileBuffer);
      std::printf("encoded %d bytes\n", static_cast<int>(n));
      if (n > 0 && n <= kMaxJpegBytes && WriteFile(out, gFileBuffer, static_cast<size_t>(n))) {
        result = 0;
      }
    }
  } else {
    const long n = ReadFile(in, gFileBuffer, kMaxFileBytes);
    if (n >= 0 && orvalen::DecodeJpeg(codec, gFileBuffer, static_cast<int32_t>(n), &gFrameA) == 1) {
      std::printf("decoded\n");
      if (WriteFile(out, gFrameA.pixels, kVideoFrameBytes)) result = 0;
    } else {
      std::printf("refused\n");
    }
  }
  orvalen::DestroyFrameCodec(codec);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::strcmp(argv[1], "pattern") == 0 || std::strcmp(argv[1], "noise") == 0)) {
    if (argv[1][0] == 'p') {
      FillPattern(&gFrameA);
    } else {
      FillNoise(&gFrameA);
    }
    return WriteFile(argv[2], gFrameA.pixels, kVideoFrameBytes) ? 0 : 2;
  }
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) {
    if (!ReadFrame(argv[2], &gFrameA) || !ReadFrame(argv[3], &gFrameB)) return 2;
    return Compare(gFrameA, gFrameB);
  }
  if (argc == 4 && (std::strcmp(argv[1], "encode") == 0 || std::strcmp(argv[1], "decode") == 0)) {
    orvalen::BeginCodecThread();
    const int result = RunCodec(argv[1], argv[2], argv[3]);
    orvalen::EndCodecThread();
    return result;
  }
  std::fprintf(
      stderr,
      "usage: codec_check pattern|noise OUT | encode IN OUT | decode IN OUT | compare A B\n");
  return 2;
}
