// The device-independent ring rules of the audio devices.
#include "client/audio_ring.h"

#include <cstring>

namespace orvalen {

namespace {

// Two positions travel round one ring, and each block's state decides which side may use it. In
// capture the device position turns queued blocks into done ones and `next` queues them again. In
// playback `next` queues blocks and the device position frees them. A start function must run
// first, because the other functions trust the states it sets.
int32_t Advance(int32_t position) { return (position + 1) % kAudioRingBlocks; }

}  // namespace

void StartCaptureRing(AudioRing* ring) {
  for (int i = 0; i < kAudioRingBlocks; ++i) {
    ring->state[i] = kAudioBlockQueued;
    ring->recorded[i] = 0;
  }
  ring->next = 0;
  ring->device = 0;
}

void StartPlaybackRing(AudioRing* ring) {
  for (int i = 0; i < kAudioRingBlocks; ++i) {
    ring->state[i] = kAudioBlockIdle;
    ring->recorded[i] = 0;
  }
  ring->next = 0;
  ring->device = 0;
}

int32_t RecordCaptureBlock(AudioRing* ring, const uint8_t* data, int32_t bytes) {
  const int32_t i = ring->device;
  // The device has caught up with `next`; its position stays put, so audio not yet taken is never
  // overwritten.
  if (ring->state[i] != kAudioBlockQueued) return 0;
  if (bytes < 0) bytes = 0;
  if (bytes > kAudioFrameBytes) bytes = kAudioFrameBytes;
  std::memcpy(ring->blocks[i], data, static_cast<size_t>(bytes));
  ring->recorded[i] = bytes;
  ring->state[i] = kAudioBlockDone;
  ring->device = Advance(i);
  return 1;
}

int32_t TakeCapturedBlock(AudioRing* ring, uint8_t* target) {
  int32_t delivered = 0;
  for (int round = 0; round < kAudioRingBlocks; ++round) {
    const int32_t i = ring->next;
    // With blocks 4, 5 and 0 done, `next` stops at 1 and `target` holds block 0, or block 5 if
    // block 0 was short.
    if (ring->state[i] != kAudioBlockDone) break;
    if (ring->recorded[i] == kAudioFrameBytes) {
      std::memcpy(target, ring->blocks[i], kAudioFrameBytes);
      delivered = 1;
    }
    ring->recorded[i] = 0;
    ring->state[i] = kAudioBlockQueued;
    ring->next = Advance(i);
  }
  return delivered;
}

const uint8_t* QueuePlaybackBlock(AudioRing* ring, const uint8_t* frame) {
  const int32_t i = ring->next;
  if (ring->state[i] == kAudioBlockQueued) return nullptr;  // six wait: drop
  std::memcpy(ring->blocks[i], frame, kAudioFrameBytes);
  ring->state[i] = kAudioBlockQueued;
  ring->next = Advance(i);
  // The pointer is into the ring itself, so the bytes stay unchanged until this block is retired
  // and queued again.
  return ring->blocks[i];
}

int32_t QueuedBlockCount(const AudioRing* ring) {
  int32_t count = 0;
  for (int i = 0; i < kAudioRingBlocks; ++i) count += ring->state[i] == kAudioBlockQueued;
  return count;
}

void RetirePlayedBlocks(AudioRing* ring, int32_t waiting) {
  // A negative count would keep the loop below running forever, as `queued` stops at 0.
  if (waiting < 0) waiting = 0;
  int32_t queued = QueuedBlockCount(ring);
  // With four queued and one waiting, the three oldest become idle; a `waiting` above the queued
  // count frees nothing.
  while (queued > waiting) {
    const int32_t i = ring->device;
    if (ring->state[i] == kAudioBlockQueued) {
      ring->state[i] = kAudioBlockIdle;
      --queued;
    }
    ring->device = Advance(i);
  }
}

}  // namespace orvalen
