// The camera on Media Foundation: the first video capture device that
// activates, read synchronously through a source reader that converts to
// RGB32 at the native size nearest 640 x 480. The rules on sizes, strides,
// the throttle and the crop-and-scale are the portable ones of
// camera_frames.h. Video thread only; that thread has joined COM's
// multithreaded apartment.
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdint>
#include <cstdlib>

#include "video/camera.h"
#include "video/camera_frames.h"

namespace orvalen {

struct CameraSource {
  IMFMediaSource* source;   // the chosen camera
  IMFSourceReader* reader;  // synchronous reader on it, no callback
  int32_t width;            // delivered picture width, pixels, 1..4096
  int32_t height;           // delivered picture height, pixels, 1..4096
  int32_t stride;           // bytes per row; negative = bottom-up rows
  uint64_t nextFrameDue;    // GetTickCount64 ms; 0 when opened
};

namespace {

constexpr ULONG kMediaFoundationVersion = 0x20070;  // MF_VERSION
constexpr UINT32 kAttributeSlots = 2;
constexpr DWORD kFirstVideoStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
static_assert(MF_SOURCE_READERF_ERROR == kCameraFlagError &&
              MF_SOURCE_READERF_ENDOFSTREAM == kCameraFlagEndOfStream &&
              MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED == kCameraFlagFormatChanged);

template <typename T>
void Release(T*& object) {
  if (object != nullptr) {
    object->Release();
    object = nullptr;
  }
}

// Frame size of a media type; false when it has none.
bool FrameSize(IMFMediaType* type, int32_t* width, int32_t* height) {
  UINT64 packed = 0;
  if (type == nullptr || FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &packed))) return false;
  const UINT32 w = static_cast<UINT32>(packed >> 32);
  const UINT32 h = static_cast<UINT32>(packed & 0xFFFFFFFFu);
  // Sides beyond the largest valid one are clamped so they stay invalid.
  *width = w > static_cast<UINT32>(kCameraMaxSide) ? kCameraMaxSide + 1 : static_cast<int32_t>(w);
  *height = h > static_cast<UINT32>(kCameraMaxSide) ? kCameraMaxSide + 1 : static_cast<int32_t>(h);
  return true;
}

// The device list's first camera that activates into a media source, or
// null. Every activation object and the list itself are released.
IMFMediaSource* ActivateFirstCamera(IMFAttributes* attributes) {
  IMFActivate** devices = nullptr;  // some enumerators leave it unset
  UINT32 count = 0;
  if (FAILED(MFEnumDeviceSources(attributes, &devices, &count))) return nullptr;
  IMFMediaSource* source = nullptr;
  for (UINT32 i = 0; i < count && devices != nullptr; ++i) {
    if (source == nullptr &&
        FAILED(devices[i]->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(&source)))) {
      source = nullptr;
    }
    Release(devices[i]);
  }
  CoTaskMemFree(devices);
  return source;
}

// The native type nearest 640 x 480, or null when none qualifies. The walk
// keeps only the best type met so far; every other one is released at once.
IMFMediaType* NearestNativeType(IMFSourceReader* reader) {
  CameraNativeType offered[kCameraMaxNativeTypes] = {};
  IMFMediaType* kept = nullptr;
  for (int32_t count = 0; count < kCameraMaxNativeTypes; ++count) {
    IMFMediaType* type = nullptr;
    if (FAILED(reader->GetNativeMediaType(kFirstVideoStream, static_cast<DWORD>(count), &type))) {
      break;
    }
    CameraNativeType& entry = offered[count];
    entry.hasFrameSize = FrameSize(type, &entry.width, &entry.height) ? 1 : 0;
    // The portable rule over the types met so far: this one is chosen only
    // when it beats every earlier one (equal scores keep the first met).
    if (ChooseCameraNativeType(offered, count + 1) == count) {
      Release(kept);
      kept = type;
    } else {
      Release(type);
    }
  }
  return kept;
}

// Makes the reader deliver RGB32 and reads the delivered geometry into
// `camera`. Returns true when the size and stride are acceptable.
bool ConfigureReader(CameraSource* camera) {
  IMFMediaType* native = NearestNativeType(camera->reader);
  if (native != nullptr) {
    (void)camera->reader->SetCurrentMediaType(kFirstVideoStream, nullptr, native);
  }
  IMFMediaType* wanted = nullptr;
  IMFMediaType* current = nullptr;
  // The frame size is left out: the reader keeps the native type's size.
  bool ok = SUCCEEDED(MFCreateMediaType(&wanted)) &&
            SUCCEEDED(wanted->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) &&
            SUCCEEDED(wanted->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32)) &&
            SUCCEEDED(camera->reader->SetCurrentMediaType(kFirstVideoStream, nullptr, wanted)) &&
            SUCCEEDED(camera->reader->GetCurrentMediaType(kFirstVideoStream, &current)) &&
            FrameSize(current, &camera->width, &camera->height) &&
            CameraSizeValid(camera->width, camera->height);
  if (ok) {
    UINT32 reported = 0;
    const int32_t hasStride = SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &reported));
    ok = ResolveCameraStride(camera->width, hasStride, static_cast<int32_t>(reported),
                             &camera->stride) == 1;
  }
  Release(native);
  Release(wanted);
  Release(current);
  return ok;
}

void ReleaseCamera(CameraSource* camera) {
  Release(camera->reader);
  if (camera->source != nullptr) {
    camera->source->Shutdown();
    Release(camera->source);
  }
  std::free(camera);
  MFShutdown();
}

}  // namespace

CameraSource* OpenCamera() {
  if (FAILED(MFStartup(kMediaFoundationVersion, MFSTARTUP_FULL))) return nullptr;
  auto* camera = static_cast<CameraSource*>(std::calloc(1, sizeof(CameraSource)));
  if (camera == nullptr) {
    MFShutdown();
    return nullptr;
  }
  IMFAttributes* attributes = nullptr;
  bool ok = SUCCEEDED(MFCreateAttributes(&attributes, kAttributeSlots)) &&
            SUCCEEDED(attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                                          MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID));
  if (ok) camera->source = ActivateFirstCamera(attributes);
  // The reader converts the camera's own formats to RGB.
  ok =
      ok && camera->source != nullptr &&
      SUCCEEDED(attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1)) &&
      SUCCEEDED(MFCreateSourceReaderFromMediaSource(camera->source, attributes, &camera->reader)) &&
      ConfigureReader(camera);
  Release(attributes);
  if (!ok) {
    ReleaseCamera(camera);
    return nullptr;
  }
  return camera;
}

int32_t ReadCameraFrame(CameraSource* camera, VideoFrame* destination) {
  DWORD flags = 0;
  IMFSample* sample = nullptr;
  // Blocks until the camera delivers a sample, a gap or an error.
  const HRESULT read =
      camera->reader->ReadSample(kFirstVideoStream, 0, nullptr, &flags, nullptr, &sample);
  const int32_t verdict = CameraReadVerdict(FAILED(read) ? 1 : 0, flags, sample != nullptr);
  if (verdict != 1 || CameraThrottleAdmits(&camera->nextFrameDue, GetTickCount64()) == 0) {
    Release(sample);  // a dropped picture is released unread
    return verdict == 1 ? 0 : verdict;
  }
  IMFMediaBuffer* buffer = nullptr;
  BYTE* data = nullptr;
  DWORD length = 0;
  int32_t result = -1;
  if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer)) &&
      SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
    // A buffer shorter than its picture fails the camera; it is never read
    // past its end.
    result = CropAndScaleCameraPicture(data, length, camera->width, camera->height, camera->stride,
                                       destination);
    buffer->Unlock();
  }
  Release(buffer);
  Release(sample);
  return result;
}

void CloseCamera(CameraSource* camera) {
  if (camera == nullptr) return;
  ReleaseCamera(camera);
}

}  // namespace orvalen
