// Frame codec on the Windows Imaging Component: JPEG encoding of a
// VideoFrame at ImageQuality 0.61 into a 65536-byte buffer, and decoding of
// a received JPEG that must be exactly 480 x 360. One codec per thread; the
// thread joins COM's multithreaded apartment first (BeginCodecThread).
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <cstdint>
#include <cstdlib>

#include "video/frame_codec.h"

namespace orvalen {

struct FrameCodec {
  IWICImagingFactory* factory;  // owned; released by DestroyFrameCodec
};

namespace {

constexpr float kJpegImageQuality = 0.61f;  // WIC's 0.0-1.0 scale
constexpr UINT kMinDecodeBytes = 4;         // SOI marker and at least two more

template <typename T>
void Release(T*& object) {
  if (object != nullptr) {
    object->Release();
    object = nullptr;
  }
}

// Writes the frame into `stream` as a JPEG at the wire quality.
// Returns 1 when both commits succeeded, else 0.
int WriteJpegToStream(IWICImagingFactory* factory, const VideoFrame* source, IStream* stream) {
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  IPropertyBag2* options = nullptr;
  int ok = 0;
  if (SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) &&
      SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
      SUCCEEDED(encoder->CreateNewFrame(&frame, &options))) {
    PROPBAG2 option = {};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = kJpegImageQuality;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    ok = SUCCEEDED(options->Write(1, &option, &value)) && SUCCEEDED(frame->Initialize(options)) &&
         SUCCEEDED(frame->SetSize(kVideoWidth, kVideoHeight)) &&
         SUCCEEDED(frame->SetPixelFormat(&format)) &&
         // An encoder that answers with another format would read the
         // pixels wrongly; the frame is never converted first.
         IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) &&
         SUCCEEDED(frame->WritePixels(kVideoHeight, kVideoStride, kVideoFrameBytes,
                                      const_cast<BYTE*>(source->pixels))) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  }
  Release(options);
  Release(frame);
  Release(encoder);
  return ok;
}

// Copies the whole stream into `jpeg` when it is at most kMaxJpegBytes.
int32_t CopyStreamOut(IStream* stream, uint8_t* jpeg) {
  STATSTG stat = {};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return 0;
  if (stat.cbSize.QuadPart > static_cast<ULONGLONG>(kMaxJpegBytes)) return 0;
  const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
  LARGE_INTEGER start = {};
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return 0;
  ULONG read = 0;
  if (FAILED(stream->Read(jpeg, size, &read)) || read < size) return 0;
  return static_cast<int32_t>(size);
}

// The decoded picture converted to 24bppBGR, whatever colour layout the
// JPEG has, and copied whole into `out`. Returns 1 on success.
int CopyAsBgr(IWICBitmapSource* frame, VideoFrame* out) {
  IWICBitmapSource* converted = nullptr;
  const int ok =
      SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame, &converted)) &&
      SUCCEEDED(converted->CopyPixels(nullptr, kVideoStride, kVideoFrameBytes, out->pixels));
  Release(converted);
  return ok;
}

// The same result through 32bppBGR, one row at a time into a row-sized
// buffer: for converters that cannot make 24bppBGR from every layout (Wine's
// lacks grey-scale to 24bppBGR). Returns 1 on success.
int CopyAsBgrByRows(IWICBitmapSource* frame, VideoFrame* out) {
  constexpr UINT kWideRowBytes = kVideoWidth * 4;
  IWICBitmapSource* converted = nullptr;
  int ok = SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGR, frame, &converted));
  BYTE row[kWideRowBytes];
  for (int y = 0; ok && y < kVideoHeight; ++y) {
    const WICRect line = {0, y, kVideoWidth, 1};
    ok = SUCCEEDED(converted->CopyPixels(&line, kWideRowBytes, kWideRowBytes, row));
    uint8_t* target = &out->pixels[y * kVideoStride];
    for (int x = 0; ok && x < kVideoWidth; ++x) {
      target[x * 3 + 0] = row[x * 4 + 0];
      target[x * 3 + 1] = row[x * 4 + 1];
      target[x * 3 + 2] = row[x * 4 + 2];
    }
  }
  Release(converted);
  return ok;
}

// Whether this thread's BeginCodecThread joined the apartment, so that the
// matching EndCodecThread leaves it only then.
thread_local bool tJoinedApartment = false;

}  // namespace

void BeginCodecThread() {
  tJoinedApartment = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

void EndCodecThread() {
  if (tJoinedApartment) CoUninitialize();
  tJoinedApartment = false;
}

FrameCodec* CreateFrameCodec() {
  auto* codec = static_cast<FrameCodec*>(std::calloc(1, sizeof(FrameCodec)));
  if (codec == nullptr) return nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(&codec->factory)))) {
    std::free(codec);
    return nullptr;
  }
  return codec;
}

void DestroyFrameCodec(FrameCodec* codec) {
  if (codec == nullptr) return;
  Release(codec->factory);
  std::free(codec);
}

int32_t EncodeJpeg(FrameCodec* codec, const VideoFrame* source, uint8_t out[kMaxJpegBytes]) {
  if (codec == nullptr) return 0;
  IStream* stream = nullptr;
  // Growable, no initial memory; the memory goes with the stream.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return 0;
  int32_t size = 0;
  if (WriteJpegToStream(codec->factory, source, stream)) size = CopyStreamOut(stream, out);
  Release(stream);
  return size;
}

int DecodeJpeg(FrameCodec* codec, const uint8_t* data, int32_t length, VideoFrame* out) {
  if (codec == nullptr || length < static_cast<int32_t>(kMinDecodeBytes) || data[0] != 0xFF ||
      data[1] != 0xD8) {
    return 0;
  }
  // The stream keeps its own copy of the bytes.
  IStream* stream = SHCreateMemStream(data, static_cast<UINT>(length));
  if (stream == nullptr) return 0;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  UINT width = 0;
  UINT height = 0;
  const int ok =
      SUCCEEDED(codec->factory->CreateDecoder(GUID_ContainerFormatJpeg, nullptr, &decoder)) &&
      SUCCEEDED(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&width, &height)) &&
      width == static_cast<UINT>(kVideoWidth) && height == static_cast<UINT>(kVideoHeight) &&
      (CopyAsBgr(frame, out) || CopyAsBgrByRows(frame, out));
  Release(frame);
  Release(decoder);
  Release(stream);
  return ok;
}

// The imaging component decodes whole pictures only.
PictureRows DecodeJpegRows(FrameCodec* codec, const uint8_t* data, int32_t length,
                           PictureRows /*wanted*/, VideoFrame* out) {
  return DecodeJpeg(codec, data, length, out) == 1 ? kAllPictureRows : kNoPictureRows;
}

}  // namespace orvalen
