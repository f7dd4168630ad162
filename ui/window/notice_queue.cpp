// A fixed ring of window notices guarded by one mutex.
#include "ui/window/notice_queue.h"

#include "call/call_state.h"

namespace orvalen {

int32_t PushNotice(NoticeQueue* queue, uint32_t message, const char16_t* text) {
  std::lock_guard<std::mutex> hold(queue->lock);
  // Tested before the full check, so a mergeable notice returns 1 even with no slot free; count >
  // 0 keeps the index below from being -1 at head 0.
  if (message == WM_CALL_CHANGED && queue->count > 0) {
    // Head 1023 with count 2 wraps to slot 0.
    const int32_t last = (queue->head + queue->count - 1) % kNoticeQueueSlots;
    if (queue->slots[last].message == WM_CALL_CHANGED) return 1;
  }
  if (queue->count == kNoticeQueueSlots) {
    ++queue->dropped;
    return 0;
  }
  const int32_t tail = (queue->head + queue->count) % kNoticeQueueSlots;
  queue->slots[tail] = {message, text};
  ++queue->count;
  return 1;
}

int32_t PopNotice(NoticeQueue* queue, WindowNotice* notice) {
  std::lock_guard<std::mutex> hold(queue->lock);
  if (queue->count == 0) return 0;
  *notice = queue->slots[queue->head];
  // The popped slot keeps its old contents; count alone marks it free.
  queue->head = (queue->head + 1) % kNoticeQueueSlots;
  --queue->count;
  return 1;
}

}  // namespace orvalen
