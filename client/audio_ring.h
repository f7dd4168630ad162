// The six-block ring of one audio device, the part of the microphone and
// speaker behaviour that does not depend on the platform. The owner side
// (ReadCapturedFrame, PlayAudioFrame) and the device side (a block recorded,
// blocks played) are plain functions so every backend keeps the same rules:
// capture delivers the newest full block and requeues short ones; playback
// drops a block while six wait.
//
// A ring belongs to one device and so to one thread; no locking.
#pragma once
#include <cstdint>

#include "client/audio_device.h"

namespace orvalen {

constexpr int32_t kAudioBlockIdle = 0;    // owned by the ring's owner
constexpr int32_t kAudioBlockQueued = 1;  // handed to the device
constexpr int32_t kAudioBlockDone = 2;    // capture: recorded, waiting for the owner

struct AudioRing {
  uint8_t blocks[kAudioRingBlocks][kAudioFrameBytes];  // the audio data
  int32_t state[kAudioRingBlocks];                     // kAudioBlock* of each block
  int32_t recorded[kAudioRingBlocks];                  // capture: bytes recorded into a done block
  int32_t next;                                        // owner side: the block looked at next, 0..5
  int32_t device;  // device side: capture, the block recorded next; playback, the
                   // oldest block still queued; 0..5
};

// Capture: all six blocks queued to the device, both positions at 0.
void StartCaptureRing(AudioRing* ring);
// Playback: all six blocks free, both positions at 0.
void StartPlaybackRing(AudioRing* ring);

// Device side of capture: the device finished a block with `bytes` (0..1280)
// of `data`. Returns 1 when a queued block took it, 0 when all six were
// still waiting for the owner (the audio is lost, as a device without a
// free buffer loses it).
[[nodiscard]] int32_t RecordCaptureBlock(AudioRing* ring, const uint8_t* data, int32_t bytes);

// Owner side of capture, at most six rounds: every done block at `next` is
// taken in ring order; a full one is copied into `target` (so the newest
// wins), a short one is discarded; each is queued again. Returns 1 when
// `target` holds a new block, else 0.
[[nodiscard]] int32_t TakeCapturedBlock(AudioRing* ring, uint8_t* target);

// Owner side of playback: the block at `next` takes `frame` and is queued;
// returns it for the device, or null when all six still wait (dropped).
[[nodiscard]] const uint8_t* QueuePlaybackBlock(AudioRing* ring, const uint8_t* frame);

// Device side of playback: only `waiting` blocks (0..6) are still held by
// the device; the older queued ones are freed in ring order.
void RetirePlayedBlocks(AudioRing* ring, int32_t waiting);

// Number of blocks currently queued to the device.
[[nodiscard]] int32_t QueuedBlockCount(const AudioRing* ring);

}  // namespace orvalen
