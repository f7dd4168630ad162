// Microphone and speakers on waveform audio (winmm): the default devices,
// 16 kHz mono 16-bit PCM, a ring of six 1280-byte buffers per device, no
// callback (completion is found by polling the headers' flags). A device is
// used by its owning thread only.
//
// Block times for the echo canceller come from the devices' own sample
// positions (waveInGetPosition / waveOutGetPosition): each direction keeps a
// clock, the tick of its sample 0, and every block is placed at that origin
// plus its sample count, so consecutive blocks lie exactly 40 ms apart as
// they do in the sound. The clock moves only when the positions leave it by
// more than their own jitter (lost capture, a playback device that ran dry,
// the sound card's drift); a jump of a few ms would undo the canceller's
// adaptation for seconds.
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
constexpr uint32_t kBlockSamples = kBufferBytes / kBlockAlign;
constexpr int64_t kUsPerSecond = 1000000;

// A capture position moves in the sound service's periods (10 ms under
// Wine) and reaches us a poll late: the recording time it gives for sample
// 0 scatters over about 20 ms and wanders within that as the service's
// phase does, while the samples themselves keep exact time. The clock keeps
// its origin unless a whole second of blocks (25) lies more than the slack
// away: audio lost while the ring was full, or the card's drift.
constexpr int64_t kCaptureSlackUs = 24000;
constexpr int32_t kCapturePersist = 25;
// A playback position that runs behind the clock by more than the slack,
// twice in a row, is the device's own latency or a stall: the clock
// follows. A position ahead of the clock is normal: a service that takes
// each queued block early (Wine takes it within a period) only says the
// block was handed on, not heard.
constexpr int64_t kPlaybackSlackUs = 8000;
constexpr int32_t kPlaybackPersist = 2;

int64_t SamplesUs(uint64_t samples) {
  return static_cast<int64_t>(samples) * kUsPerSecond / kSampleRate;
}

// Where sample 0 of a stream lies on the tick's time line, in microseconds.
struct StreamClock {
  int64_t originUs;
  int32_t known;    // 0 until the first measurement
  int32_t outside;  // measurements in a row beyond the slack
};

// `originUs`: where this measurement puts sample 0. `lateOnly`: only a
// measurement after the origin can move it.
void MeasureClock(StreamClock* clock, int64_t originUs, int64_t slackUs, int32_t persist,
                  bool lateOnly) {
  const int64_t off = originUs - clock->originUs;
  const bool beyond = off > slackUs || (!lateOnly && off < -slackUs);
  clock->outside = beyond ? clock->outside + 1 : 0;
  if (clock->known == 0 || clock->outside >= persist) {
    clock->originUs = originUs;
    clock->known = 1;
    clock->outside = 0;
  }
}

// The 32-bit ms tick of stream sample `samples`.
uint32_t ClockTick(const StreamClock& clock, uint64_t samples) {
  return static_cast<uint32_t>(static_cast<uint64_t>((clock.originUs + SamplesUs(samples)) / 1000));
}

}  // namespace

struct AudioDevice {
  HWAVEIN capture;                // capture device, else null
  HWAVEOUT playback;              // playback device, else null
  WAVEHDR headers[kRingBuffers];  // header i -> buffers[i]
  uint8_t buffers[kRingBuffers][kBufferBytes];
  // Playback: one block of silence that leads each run in, outside the
  // ring (six blocks of audio may still wait behind it).
  WAVEHDR leadIn;
  uint8_t silence[kBufferBytes];
  int32_t next;  // ring position, 0..5
  int32_t lost;  // 1 once winmm said the device's driver is gone (unplugged)
  // Samples so far: capture, recorded into returned buffers; playback,
  // written in the current run (since the device last ran dry, lead-in
  // included). Playback also counts all it wrote since the open, and where
  // the current run began in that count (the device's position then).
  uint64_t streamSamples;
  uint64_t writtenSamples;
  uint64_t runStartPosition;
  int32_t running;  // playback: 1 while a run plays
  StreamClock clock;
  // The device position in winmm's unit as a 64-bit count (winmm's wraps
  // at 2^32), and its last 32-bit value.
  uint64_t position;
  uint32_t lastPosition;
  uint32_t capturedEndMs;  // capture: tick of the last sample of the block delivered last
  int32_t captureTimed;    // capture: 1 once a block was delivered with a time
  uint32_t playStartMs;    // playback: tick the last queued block starts to be heard
  int32_t playQueued;      // playback: 1 when the last PlayAudioFrame queued its block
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
  device->leadIn.lpData = reinterpret_cast<LPSTR>(device->silence);  // zeroed by the open
  device->leadIn.dwBufferLength = kBufferBytes;
  return waveOutPrepareHeader(device->playback, &device->leadIn, sizeof(WAVEHDR)) ==
         MMSYSERR_NOERROR;
}

// The device's position in samples since it was opened, as a 64-bit count
// (winmm's wraps at 2^32). 0 when winmm gave none.
int32_t DevicePosition(AudioDevice* device, uint64_t* samples) {
  MMTIME time = {};
  time.wType = TIME_SAMPLES;
  const MMRESULT result = device->capture != nullptr
                              ? waveInGetPosition(device->capture, &time, sizeof(time))
                              : waveOutGetPosition(device->playback, &time, sizeof(time));
  if (result != MMSYSERR_NOERROR) return 0;
  uint32_t raw = 0, unit = 1;  // unit: position counts per sample
  if (time.wType == TIME_SAMPLES) {
    raw = time.u.sample;
  } else if (time.wType == TIME_BYTES) {
    raw = time.u.cb;
    unit = kBlockAlign;
  } else {
    return 0;
  }
  device->position += static_cast<uint32_t>(raw - device->lastPosition);
  device->lastPosition = raw;
  *samples = device->position / unit;
  return 1;
}

// Playback: queues one block (its buffer already filled).
void Write(AudioDevice* device, WAVEHDR* header) {
  if (waveOutWrite(device->playback, header, sizeof(WAVEHDR)) == MMSYSERR_NODRIVER) {
    device->lost = 1;
  }
  device->streamSamples += kBlockSamples;
  device->writtenSamples += kBlockSamples;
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
  int32_t completed = 0;
  uint64_t deliveredEnd = 0;  // stream sample after the delivered block
  // Several completed buffers: each full one overwrites the target in ring
  // order, so only the newest is delivered.
  for (int round = 0; round < kRingBuffers; ++round) {
    WAVEHDR* header = &device->headers[device->next];
    if ((header->dwFlags & WHDR_DONE) == 0) break;
    completed = 1;
    device->streamSamples += header->dwBytesRecorded / kBlockAlign;
    if (header->dwBytesRecorded == kBufferBytes) {
      std::memcpy(target, device->buffers[device->next], kBufferBytes);
      delivered = 1;
      deliveredEnd = device->streamSamples;
    }
    header->dwBytesRecorded = 0;
    // Other errors are ignored; a vanished driver ends the device.
    if (waveInAddBuffer(device->capture, header, sizeof(WAVEHDR)) == MMSYSERR_NODRIVER) {
      device->lost = 1;
    }
    device->next = (device->next + 1) % kRingBuffers;
  }
  if (completed != 0) {
    // The device's position counts what it recorded, the buffer it fills
    // now included; without one, what the returned buffers hold.
    uint64_t position = 0;
    if (DevicePosition(device, &position) == 0 || position < device->streamSamples) {
      position = device->streamSamples;
    }
    MeasureClock(&device->clock, TickCountUs() - SamplesUs(position), kCaptureSlackUs,
                 kCapturePersist, false);
  }
  if (delivered != 0) {
    device->capturedEndMs = ClockTick(device->clock, deliveredEnd);
    device->captureTimed = 1;
  }
  return delivered;
}

int32_t AudioDeviceCaptureEndMs(const AudioDevice* device, uint32_t* tick) {
  if (device == nullptr || device->capture == nullptr || device->captureTimed == 0) return 0;
  *tick = device->capturedEndMs;
  return 1;
}

void PlayAudioFrame(AudioDevice* device, const uint8_t* frame) {
  if (device == nullptr) return;
  device->playQueued = 0;
  if ((device->headers[device->next].dwFlags & WHDR_INQUEUE) != 0) return;  // six wait: drop
  const int64_t now = TickCountUs();
  uint64_t position = 0;
  const int32_t positioned = DevicePosition(device, &position);
  if (device->running == 0 || now >= device->clock.originUs + SamplesUs(device->streamSamples)) {
    // Nothing plays (the first block, or all of the run has been heard):
    // a new run, led in by a block of silence so that the next block may
    // come up to 40 ms late without the device running dry again (each
    // gap would move the far end under the echo canceller). Its sample 0
    // plays about now.
    device->running = 1;
    device->clock = StreamClock{now, 1, 0};
    device->streamSamples = 0;
    device->runStartPosition = device->writtenSamples;
    if ((device->leadIn.dwFlags & WHDR_INQUEUE) == 0) Write(device, &device->leadIn);
  } else if (positioned != 0) {
    // Where the position puts sample 0 of the run: later than the clock
    // when the device holds more than the clock says (its own latency) or
    // stalled.
    const uint64_t played =
        position > device->runStartPosition ? position - device->runStartPosition : 0;
    MeasureClock(&device->clock, now - SamplesUs(played), kPlaybackSlackUs, kPlaybackPersist, true);
  }
  // Back to back after what the run holds.
  device->playStartMs = ClockTick(device->clock, device->streamSamples);
  device->playQueued = 1;
  std::memcpy(device->buffers[device->next], frame, kBufferBytes);
  Write(device, &device->headers[device->next]);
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
    waveOutUnprepareHeader(device->playback, &device->leadIn, sizeof(WAVEHDR));
    waveOutClose(device->playback);
  }
  std::free(device);
}

}  // namespace orvalen
