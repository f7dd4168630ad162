// The playback devices of one connection, one per remote slot, opened and
// closed on the speaker thread so that the network thread never waits on
// the sound service: a service that hangs may hold an open for seconds,
// and every message behind it (names, pictures, heartbeats) would wait too.
//
// The network thread owns the set. A slot's audio plays once its device is
// open; it is dropped while the device is being opened and while a failed
// slot waits out its back-off. A failed open is tried again at the slot's
// next audio message, but no sooner than the back-off (1 s, doubling up to
// 30 s, back to 1 s after a good open). "Speaker unavailable" is posted once
// per failure run: when a slot fails while no other slot was failing.
//
// The speaker thread is one for the process, started at the first open and
// never joined (like the video thread): it runs opens and closes in order.
// A set given up at the end of a connection leaves its pending work there;
// a device whose open completes after that is closed at once.
#pragma once
#include <cstdint>

#include "protocol/call_protocol.h"  // kAudioFrameBytes

namespace orvalen {

constexpr uint32_t kSpeakerRetryFirstMs = 1000;  // wait after a first failure
constexpr uint32_t kSpeakerRetryMaxMs = 30000;   // the back-off doubles up to this

struct SpeakerSet;  // opaque; owned by the network thread

// A set with every slot closed; null when it cannot be allocated (audio is
// then never played for the connection).
[[nodiscard]] SpeakerSet* CreateSpeakerSet();

// One audio message of `slot` (0..3) at the 32-bit ms tick `now`: plays the
// kAudioFrameBytes block when the slot's device is open; otherwise starts an
// open (back-off permitting) and drops the block. A device that reports
// itself lost is closed and counts as a failed open. Never waits on the
// sound service. A null set does nothing.
void PlaySpeakerAudio(SpeakerSet* set, int slot, const uint8_t* frame, uint32_t now);

// The slot's participant left: its device closes on the speaker thread and
// the slot starts afresh (no back-off). A null set does nothing.
void CloseSpeaker(SpeakerSet* set, int slot);

// End of the connection: every device closes on the speaker thread, opens in
// progress are abandoned, and the set is freed once the speaker thread is
// done with it. Returns at once. A null set does nothing.
void ReleaseSpeakerSet(SpeakerSet* set);

// For tests: waits until the speaker thread has nothing left to do.
void WaitForSpeakerThread();

}  // namespace orvalen
