// The queue that carries the call threads' notices to the window thread on
// platforms without posted window messages (the GTK shell). Fixed size, no
// allocation, never blocks a sender for longer than one short copy; notices
// come out in the order they went in.
#pragma once
#include <cstdint>
#include <mutex>

namespace orvalen {

constexpr int32_t kNoticeQueueSlots = 1024;  // notices waiting at most

struct WindowNotice {
  uint32_t message;      // WM_CALL_STATUS, WM_CALL_CHANGED or WM_CALL_OVER
  const char16_t* text;  // WM_CALL_STATUS: constant static text; else null
};

struct NoticeQueue {
  std::mutex lock;                        // guards everything below
  WindowNotice slots[kNoticeQueueSlots];  // ring
  int32_t head;                           // index of the oldest notice
  int32_t count;                          // notices waiting
  uint32_t dropped;                       // notices lost to a full ring
};

// Any thread. Queues one notice. A WM_CALL_CHANGED right behind another
// still waiting is merged with it (the window would do the same work twice).
// Returns 1 when queued or merged, 0 when the ring was full (the notice is
// lost, as a posted message is when a message queue is full).
[[nodiscard]] int32_t PushNotice(NoticeQueue* queue, uint32_t message, const char16_t* text);

// Window thread. Takes the oldest notice. Returns 1 with *notice set, 0 when
// the queue is empty.
[[nodiscard]] int32_t PopNotice(NoticeQueue* queue, WindowNotice* notice);

}  // namespace orvalen
