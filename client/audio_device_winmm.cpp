// Microphone and speakers on waveform audio (winmm): the default devices,
// 16 kHz mono 16-bit PCM, a ring of six 1280-byte buffers per device, no
// callback (completion is found by polling the headers' flags). A device is
// used by its owning thread only.
#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/ticks.h"
#include "client/audio_device.h"

namespace orvalen {

namespace {

// The headers' WHDR_DONE / WHDR_INQUEUE flags are the ring state here:
// winmm keeps them, so the ring needs no bookkeeping of its own.
constexpr int kRingBuffers = kAudioRingBlocks;    // 6 x 40 ms
constexpr DWORD kBufferBytes = kAudioFrameBytes;  // 640 samples
constexpr DWORD kSampleRate = kAudioSampleRate;   // samples per second
constexpr WORD kBitsPerSample = 16;
constexpr WORD kBlockAlign = 2;  // bytes per sample frame, mono

}  // namespace

struct AudioDevice {
  HWAVEIN capture;                // capture device, else null
  HWAVEOUT playback;              // playback device, else null
  WAVEHDR headers[kRingBuffers];  // header i -> buffers[i]
  uint8_t buffers[kRingBuffers][kBufferBytes];
  int32_t next;          // ring position, 0..5
  uint32_t capturedAt;   // capture: 32-bit ms tick of the poll that found the last block
  uint32_t playStartMs;  // playback: 32-bit ms tick the last queued block starts playing
  int32_t playQueued;    // playback: 1 when the last PlayAudioFrame queued its block
  int32_t lost;          // 1 once winmm said the device's driver is gone (unplugged)
};

namespace {

WAVEFORMATEX CallAudioFormat() {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = kSampleRate;
  format.nAvgBytesPerSec = kSampleRate * kBlockAlign;
  format.nBlockAlign = kBlockAlign;
  format.wBitsPerSample = kBitsPerSample;
  format.cbSize = 0;
  return format;
}

// Points header i at buffer i, one block long.
WAVEHDR* AttachBuffer(AudioDevice* device, int i) {
  WAVEHDR* header = &device->headers[i];
  header->lpData = reinterpret_cast<LPSTR>(device->buffers[i]);
  header->dwBufferLength = kBufferBytes;
  return header;
}

// Returns 1 when every step of the capture open succeeded, else 0; what was
// opened stays in `device` for the close (unpreparing a header that was
// never prepared does nothing).
int StartCapture(AudioDevice* device, const WAVEFORMATEX& format) {
  if (waveInOpen(&device->capture, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    device->capture = nullptr;
    return 0;
  }
  for (int i = 0; i < kRingBuffers; ++i) {
    WAVEHDR* header = AttachBuffer(device, i);
    if (waveInPrepareHeader(device->capture, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      return 0;
    }
    if (waveInAddBuffer(device->capture, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return 0;
  }
  return waveInStart(device->capture) == MMSYSERR_NOERROR;
}

int StartPlayback(AudioDevice* device, const WAVEFORMATEX& format) {
  if (waveOutOpen(&device->playback, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) !=
      MMSYSERR_NOERROR) {
    device->playback = nullptr;
    return 0;
  }
  for (int i = 0; i < kRingBuffers; ++i) {
    WAVEHDR* header = AttachBuffer(device, i);
    if (waveOutPrepareHeader(device->playback, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      return 0;
    }
  }
  return 1;
}

}  // namespace

AudioDevice* OpenAudioDevice(int32_t capture) {
  auto* device = static_cast<AudioDevice*>(std::calloc(1, sizeof(AudioDevice)));
  if (device == nullptr) return nullptr;
  const WAVEFORMATEX format = CallAudioFormat();
  const int ok = capture ? StartCapture(device, format) : StartPlayback(device, format);
  if (!ok) {
    CloseAudioDevice(device);
    return nullptr;
  }
  return device;
}

int32_t ReadCapturedFrame(AudioDevice* device, uint8_t* target) {
  int32_t delivered = 0;
  // Several completed buffers: each full one overwrites the target in ring
  // order, so only the newest is delivered.
  for (int round = 0; round < kRingBuffers; ++round) {
    WAVEHDR* header = &device->headers[device->next];
    if ((header->dwFlags & WHDR_DONE) == 0) break;
    if (header->dwBytesRecorded == kBufferBytes) {
      std::memcpy(target, device->buffers[device->next], kBufferBytes);
      delivered = 1;
    }
    header->dwBytesRecorded = 0;
    // Other errors are ignored; a vanished driver ends the device.
    if (waveInAddBuffer(device->capture, header, sizeof(WAVEHDR)) == MMSYSERR_NODRIVER) {
      device->lost = 1;
    }
    device->next = (device->next + 1) % kRingBuffers;
  }
  // Polled every few ms: the newest block ended at most one poll earlier.
  if (delivered != 0) device->capturedAt = TickCount32();
  return delivered;
}

int32_t AudioDeviceCaptureEndMs(const AudioDevice* device, uint32_t* tick) {
  if (device == nullptr || device->capture == nullptr || device->capturedAt == 0) return 0;
  *tick = device->capturedAt;
  return 1;
}

void PlayAudioFrame(AudioDevice* device, const uint8_t* frame) {
  if (device == nullptr) return;
  WAVEHDR* header = &device->headers[device->next];
  device->playQueued = 0;
  if ((header->dwFlags & WHDR_INQUEUE) != 0) return;  // six wait: drop
  // It is heard once the blocks still queued ahead of it have played.
  int32_t waiting = 0;
  for (const WAVEHDR& queued : device->headers) waiting += (queued.dwFlags & WHDR_INQUEUE) != 0;
  device->playStartMs = TickCount32() + static_cast<uint32_t>(waiting) * kAudioFrameMs;
  device->playQueued = 1;
  std::memcpy(device->buffers[device->next], frame, kBufferBytes);
  if (waveOutWrite(device->playback, header, sizeof(WAVEHDR)) == MMSYSERR_NODRIVER)
    device->lost = 1;
  device->next = (device->next + 1) % kRingBuffers;
}

int32_t AudioDeviceLost(const AudioDevice* device) { return device != nullptr ? device->lost : 0; }

int32_t AudioDevicePlayStartMs(const AudioDevice* device, uint32_t* tick) {
  if (device == nullptr || device->playback == nullptr || device->playQueued == 0) return 0;
  *tick = device->playStartMs;
  return 1;
}

void CloseAudioDevice(AudioDevice* device) {
  if (device == nullptr) return;
  if (device->capture != nullptr) {
    waveInReset(device->capture);
    for (int i = 0; i < kRingBuffers; ++i) {
      waveInUnprepareHeader(device->capture, &device->headers[i], sizeof(WAVEHDR));
    }
    waveInClose(device->capture);
  }
  if (device->playback != nullptr) {
    waveOutReset(device->playback);
    for (int i = 0; i < kRingBuffers; ++i) {
      waveOutUnprepareHeader(device->playback, &device->headers[i], sizeof(WAVEHDR));
    }
    waveOutClose(device->playback);
  }
  std::free(device);
}

}  // namespace orvalen
