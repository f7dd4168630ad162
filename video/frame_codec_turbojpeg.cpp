// Frame codec over libjpeg-turbo: encoding through the TurboJPEG API (BGR
// 4:2:0 at quality 61, into a buffer the codec owns, allocated once, never
// reallocated; an encoding over the wire limit is refused whole, never cut
// off), decoding through the libjpeg API, which can stop after the last row
// a reader needs and skip the rows above the first.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "video/frame_codec.h"

namespace orvalen {

// The decoder's error manager: every library error, and every warning (a
// file cut short, damaged markers: the decode goes on with made-up data),
// ends the decode by a jump back into DecodeRows.
struct DecodeErrors {
  jpeg_error_mgr library;  // first: the library hands this pointer back
  std::jmp_buf jump;       // set by DecodeRows for each decode
};

// With TJFLAG_NOREALLOC the library assumes the worst-case size of
// tjBufSize() for the picture, whatever size it is told: a smaller buffer
// overflows on incompressible pictures. So the buffer has that size and the
// wire limit is checked on the result.

struct FrameCodec {
  tjhandle compressor;
  unsigned char* encoded;      // encodedBytes, from tjAlloc
  unsigned long encodedBytes;  // tjBufSize of a 480 x 360 4:2:0 picture
  jpeg_decompress_struct decoder;
  DecodeErrors errors;
  bool decoderMade;  // decoder needs jpeg_destroy_decompress
};

namespace {

// Rows handed to the library per read: its largest output group (4:2:0's
// 16-row iMCU), so that it writes straight into the frame.
constexpr int kRowsPerRead = 16;

[[noreturn]] void LeaveDecode(j_common_ptr common) {
  std::longjmp(reinterpret_cast<DecodeErrors*>(common->err)->jump, 1);
}

// Level -1 is a warning: the data is damaged. Trace messages (0 and up) are
// dropped; nothing is printed.
void WarnOrTrace(j_common_ptr common, int level) {
  if (level < 0) LeaveDecode(common);
}

}  // namespace

void BeginCodecThread() {}
void EndCodecThread() {}

void DestroyFrameCodec(FrameCodec* codec) {
  if (codec == nullptr) return;
  if (codec->compressor != nullptr) tjDestroy(codec->compressor);
  if (codec->decoderMade) jpeg_destroy_decompress(&codec->decoder);
  tjFree(codec->encoded);
  delete codec;
}

FrameCodec* CreateFrameCodec() {
  FrameCodec* codec = new (std::nothrow) FrameCodec{};
  if (codec == nullptr) return nullptr;
  codec->compressor = tjInitCompress();
  codec->decoder.err = jpeg_std_error(&codec->errors.library);
  codec->errors.library.error_exit = LeaveDecode;
  codec->errors.library.emit_message = WarnOrTrace;
  // Creation fails only on memory, through error_exit.
  if (setjmp(codec->errors.jump) == 0) {
    jpeg_create_decompress(&codec->decoder);
    codec->decoderMade = true;
  }
  codec->encodedBytes = tjBufSize(kVideoWidth, kVideoHeight, TJSAMP_420);
  if (codec->encodedBytes != static_cast<unsigned long>(-1)) {
    codec->encoded = tjAlloc(static_cast<int>(codec->encodedBytes));
  }
  if (codec->compressor == nullptr || !codec->decoderMade || codec->encoded == nullptr) {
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

namespace {

// Decodes rows [first, end) of the picture into `pixels`. Returns 1, or 0
// on any library error or warning and on a picture not 480 x 360. The
// library's errors longjmp back here: no object with a destructor may live
// in this function, and nothing set after setjmp is read after the jump.
int DecodeRows(FrameCodec* codec, const uint8_t* data, unsigned long length, int first, int end,
               uint8_t* pixels) {
  jpeg_decompress_struct* d = &codec->decoder;
  if (setjmp(codec->errors.jump) != 0) {
    jpeg_abort_decompress(d);
    return 0;
  }
  jpeg_mem_src(d, data, length);
  (void)jpeg_read_header(d, TRUE);  // not a picture: an error
  if (d->image_width != static_cast<JDIMENSION>(kVideoWidth) ||
      d->image_height != static_cast<JDIMENSION>(kVideoHeight)) {
    jpeg_abort_decompress(d);
    return 0;
  }
  d->out_color_space = JCS_EXT_BGR;
  (void)jpeg_start_decompress(d);
  if (first > 0) (void)jpeg_skip_scanlines(d, static_cast<JDIMENSION>(first));
  JSAMPROW rows[kRowsPerRead];
  while (d->output_scanline < static_cast<JDIMENSION>(end)) {
    const int at = static_cast<int>(d->output_scanline);
    const int count = end - at < kRowsPerRead ? end - at : kRowsPerRead;
    for (int i = 0; i < count; ++i) rows[i] = pixels + (at + i) * kVideoStride;
    (void)jpeg_read_scanlines(d, rows, static_cast<JDIMENSION>(count));
  }
  // The rest of the file is never read; a whole picture is finished so that
  // the library still checks its end.
  if (end == kVideoHeight) {
    (void)jpeg_finish_decompress(d);
  } else {
    jpeg_abort_decompress(d);
  }
  return 1;
}

}  // namespace

PictureRows DecodeJpegRows(FrameCodec* codec, const uint8_t* data, int32_t length,
                           PictureRows wanted, VideoFrame* out) {
  if (codec == nullptr || data == nullptr || out == nullptr || length <= 3) return kNoPictureRows;
  if (data[0] != 0xFF || data[1] != 0xD8) return kNoPictureRows;
  PictureRows rows = {wanted.first < 0 ? 0 : wanted.first,
                      wanted.end > kVideoHeight ? kVideoHeight : wanted.end};
  if (rows.first >= rows.end) rows = kAllPictureRows;
  if (DecodeRows(codec, data, static_cast<unsigned long>(length), rows.first, rows.end,
                 out->pixels) == 0) {
    return kNoPictureRows;
  }
  return rows;
}

int DecodeJpeg(FrameCodec* codec, const uint8_t* data, int32_t length, VideoFrame* out) {
  return DecodeJpegRows(codec, data, length, kAllPictureRows, out).end == kVideoHeight ? 1 : 0;
}

}  // namespace orvalen
