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

// Playback device or null: queues one kAudioFrameBytes block. Dropped when
// six blocks already wait on the device; null does nothing. Never blocks.
void PlayAudioFrame(AudioDevice* device, const uint8_t* frame);

// 1 when the device stopped working for good (the sound service went away,
// the device was removed): its owner closes it and treats it as a failed
// open. 0 while it works; null gives 0. Never blocks.
[[nodiscard]] int32_t AudioDeviceLost(const AudioDevice* device);

// Stops and releases the device; null does nothing.
void CloseAudioDevice(AudioDevice* device);

}  // namespace orvalen
