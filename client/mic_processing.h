// The microphone's processing stage between capture and the sender: echo
// cancellation against what this client itself plays, then noise
// suppression, on 40 ms blocks of the wire's audio format, processed in
// place (no added delay). The same code and library on both platforms.
//
// Threads: the network thread hands in every remote block as it queues it
// on a playback device (AddFarEndFrame); the sender thread processes each
// captured block (ProcessMicFrame). The far-end history is guarded by the
// processor's own lock; everything else belongs to the sender thread.
#pragma once
#include <cstdint>

namespace orvalen {

constexpr uint32_t kEchoTailMs = 160;      // room response the filter models after alignment
constexpr uint32_t kEchoSearchMs = 480;    // longest echo delay the aligner looks for
constexpr int32_t kNoiseSuppressDb = -30;  // most the noise suppressor takes off, dB
// Residual echo the preprocessor takes off, dB: while only the far end
// talks, and while the near end talks too.
constexpr int32_t kEchoSuppressDb = -60;
constexpr int32_t kEchoSuppressActiveDb = -25;
constexpr uint32_t kFarEndHistoryFrames = 96;  // remembered far-end blocks, all slots (3.84 s)

struct MicProcessor;  // opaque

// Allocates the canceller, the noise suppressor and the far-end history
// (the only allocation; ProcessMicFrame and AddFarEndFrame allocate
// nothing). Null when memory is short.
[[nodiscard]] MicProcessor* OpenMicProcessor();
void CloseMicProcessor(MicProcessor* p);  // null does nothing

// The microphone was switched on: the canceller, the noise estimate and
// the delay search start afresh and the far-end history is dropped.
// Sender thread. Returns 0 when memory was short (the processor then
// passes blocks through unchanged), else 1.
[[nodiscard]] int32_t RestartMicProcessor(MicProcessor* p);

// Any thread: one kAudioFrameBytes block of remote audio whose first sample
// reaches the loudspeaker at tick `playStartMs` (the tick when it was queued
// plus what its playback device holds ahead of it). Blocks of several slots
// that overlap in time are summed.
void AddFarEndFrame(MicProcessor* p, const uint8_t* frame, uint32_t playStartMs);

// Sender thread: cancels echo and suppresses noise in one captured block in
// place; `captureEndMs` is the tick at which its last sample was recorded.
void ProcessMicFrame(MicProcessor* p, uint8_t* frame, uint32_t captureEndMs);

// The process's one stage, for the sender and the playback path, made at
// its first use; null when memory was short (the microphone then goes out
// unprocessed).
[[nodiscard]] MicProcessor* SharedMicProcessor();

// The echo delay the aligner found last, ms after the far-end timeline
// (0 before it has found one). For tests and benchmarks.
[[nodiscard]] uint32_t MicProcessorEchoDelayMs(const MicProcessor* p);

}  // namespace orvalen
