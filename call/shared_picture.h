// Pictures handed from the thread that made them to the threads that show
// them by reference, not by copy: a reference-counted buffer from a small
// pool of reused ones (a 518-KB allocation per picture would be an mmap, an
// munmap and its page faults each time). Not for the codec's or camera's
// own work frames that never leave their thread: those stay VideoFrames.
#pragma once
#include <atomic>
#include <cstdint>

#include "call/video_frame.h"

namespace orvalen {

// One picture. The thread that took it from the pool writes the pixels
// while it alone holds it; once another holder can see it (a slot of
// gCallState, a back buffer's recorded paint) the pixels never change
// again, so a reader needs no lock to read them while it holds a reference.
struct SharedPicture : VideoFrame {
  mutable std::atomic<int32_t> refs;  // holders; 0 = in the pool
  SharedPicture* nextFree;            // the pool's list, under its lock, while refs is 0
};

// Released buffers the pool keeps for reuse; one released beyond that is
// freed. A call in the full window keeps about five to eight in use (five
// slots, a picture being decoded, those a paint holds until it settles).
constexpr int32_t kKeptFreePictures = 8;

// A picture only the caller holds (one reference), its pixels as a
// previous holder left them: a reused buffer from the pool, else a new one.
// Null only when memory is out; the caller then skips its picture. Any
// thread; takes the pool's own short lock, never gCallState.lock.
[[nodiscard]] SharedPicture* TakePicture();
// One more reference to `picture` for the caller. Any thread.
void HoldPicture(const SharedPicture* picture);
// Gives up one reference; the last one returns the buffer to the pool.
// Null is allowed (nothing). Any thread, but not under gCallState.lock
// where it can be avoided: the last release takes the pool's lock. A
// release more than the holds ends the process: the pool would otherwise
// hand the buffer to two writers.
void ReleasePicture(const SharedPicture* picture);

// The pool as it is now: buffers that exist (held or free) and those free.
struct PicturePoolCounts {
  int32_t made;
  int32_t free;
};
[[nodiscard]] PicturePoolCounts CountPicturePool();

}  // namespace orvalen
