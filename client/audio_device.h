// Microphone and speakers: one capture device for the sender thread, one
// playback device per remote participant for the network thread. Fixed
// format (16 kHz mono 16-bit little-endian PCM) in 1280-byte, 40 ms blocks
// and a ring of six blocks per device. Defined once per platform:
// audio_device_pulse.cpp (the desktop's sound server through libpulse) and
// audio_device_winmm.cpp (waveform audio). The ring rules live in
// audio_ring.h so both backends keep the same behaviour.
//
// A device belongs to the thread that opened it; no locking, no callbacks
// into the caller (capture is polled).
#pragma once
#include <cstdint>

#include "protocol/call_protocol.h"  // kAudioFrameBytes, kAudioSampleRate, kAudioFrameMs

namespace orvalen {

constexpr int kAudioRingBlocks = 6;  // 6 x 40 ms = 240 ms per device

struct AudioDevice;  // opaque; one per platform, capture or playback, never both

// Opens the default input (capture != 0) or the default output (capture ==
// 0). Returns the device, or null with nothing left open when no real
// device can be reached (never a silent stand-in).
[[nodiscard]] AudioDevice* OpenAudioDevice(int32_t capture);

// Capture device: 1 when `target` (kAudioFrameBytes bytes) now holds a new
// block, the newest one completed since the last call; 0 when nothing new
// (target untouched). Never blocks.
[[nodiscard]] int32_t ReadCapturedFrame(AudioDevice* device, uint8_t* target);

// Capture device: the 32-bit ms tick at which the last sample of the block
// ReadCapturedFrame delivered last was recorded, as the sound service
// reports it (a block ends one sample period before it can be read, and
// may wait in the service before it is). 0 when the service gave no time
// (null device, no block yet): the caller then uses its own tick. Never
// blocks. The microphone's echo canceller places each captured block with it,
// so blocks recorded back to back must get ticks exactly kAudioFrameMs
// apart: a step of even a millisecond undoes what the canceller learnt.
[[nodiscard]] int32_t AudioDeviceCaptureEndMs(const AudioDevice* device, uint32_t* tick);

// Playback device or null: queues one kAudioFrameBytes block. Dropped when
// six blocks already wait on the device; null does nothing. Never blocks.
void PlayAudioFrame(AudioDevice* device, const uint8_t* frame);

// 1 when the device stopped working for good (the sound service went away,
// the device was removed): its owner closes it and treats it as a failed
// open. 0 while it works; null gives 0. Never blocks.
[[nodiscard]] int32_t AudioDeviceLost(const AudioDevice* device);

// Playback device: the 32-bit ms tick at which the first sample of the
// block the last PlayAudioFrame queued starts to be heard, after what the
// device and the sound service hold ahead of it. 0 when that block was
// dropped (six waited) or nothing was queued yet, and for null. Never
// blocks. The microphone's echo canceller places each played block with it;
// as for capture, blocks played back to back must be exactly kAudioFrameMs
// apart, and a gap must be counted in whole milliseconds.
[[nodiscard]] int32_t AudioDevicePlayStartMs(const AudioDevice* device, uint32_t* tick);

// Stops and releases the device; null does nothing.
void CloseAudioDevice(AudioDevice* device);

}  // namespace orvalen
