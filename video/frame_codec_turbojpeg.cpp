// Frame codec over libjpeg-turbo's TurboJPEG API: BGR 4:2:0 at quality 61,
// encoded into a buffer the codec owns (allocated once, never reallocated).
// An encoding over the wire limit is refused whole, never cut off.
#include <turbojpeg.h>

#include <cstring>
#include <new>

#include "video/frame_codec.h"

namespace orvalen {

// With TJFLAG_NOREALLOC the library assumes the worst-case size of
// tjBufSize() for the picture, whatever size it is told: a smaller buffer
// overflows on incompressible pictures. So the buffer has that size and the
// wire limit is checked on the result.

struct FrameCodec {
  tjhandle compressor;
  tjhandle decompressor;
  unsigned char* encoded;      // encodedBytes, from tjAlloc
  unsigned long encodedBytes;  // tjBufSize of a 480 x 360 4:2:0 picture
};

void BeginCodecThread() {}
void EndCodecThread() {}

void DestroyFrameCodec(FrameCodec* codec) {
  if (codec == nullptr) return;
  if (codec->compressor != nullptr) tjDestroy(codec->compressor);
  if (codec->decompressor != nullptr) tjDestroy(codec->decompressor);
  tjFree(codec->encoded);
  delete codec;
}

FrameCodec* CreateFrameCodec() {
  FrameCodec* codec = new (std::nothrow) FrameCodec{};
  if (codec == nullptr) return nullptr;
  codec->compressor = tjInitCompress();
  codec->decompressor = tjInitDecompress();
  codec->encodedBytes = tjBufSize(kVideoWidth, kVideoHeight, TJSAMP_420);
  if (codec->encodedBytes != static_cast<unsigned long>(-1)) {
    codec->encoded = tjAlloc(static_cast<int>(codec->encodedBytes));
  }
  if (codec->compressor == nullptr || codec->decompressor == nullptr || codec->encoded == nullptr) {
    DestroyFrameCodec(codec);
    return nullptr;
  }
  return codec;
}

int32_t EncodeJpeg(FrameCodec* codec, const VideoFrame* source, uint8_t out[kMaxJpegBytes]) {
  if (codec == nullptr || source == nullptr || out == nullptr) return 0;
  unsigned char* target = codec->encoded;
  unsigned long size = codec->encodedBytes;
  if (tjCompress2(codec->compressor, source->pixels, kVideoWidth, kVideoStride, kVideoHeight,
                  TJPF_BGR, &target, &size, TJSAMP_420, kJpegQuality, TJFLAG_NOREALLOC) != 0) {
    return 0;
  }
  if (target != codec->encoded || size == 0 || size > static_cast<unsigned long>(kMaxJpegBytes)) {
    return 0;
  }
  std::memcpy(out, codec->encoded, size);
  return static_cast<int32_t>(size);
}

int DecodeJpeg(FrameCodec* codec, const uint8_t* data, int32_t length, VideoFrame* out) {
  if (codec == nullptr || data == nullptr || out == nullptr || length <= 3) return 0;
  if (data[0] != 0xFF || data[1] != 0xD8) return 0;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(codec->decompressor, data, static_cast<unsigned long>(length), &width,
                          &height, &subsampling, &colorspace) != 0) {
    return 0;
  }
  if (width != kVideoWidth || height != kVideoHeight) return 0;
  if (tjDecompress2(codec->decompressor, data, static_cast<unsigned long>(length), out->pixels,
                    kVideoWidth, kVideoStride, kVideoHeight, TJPF_BGR, 0) != 0) {
    return 0;
  }
  return 1;
}

}  // namespace orvalen
