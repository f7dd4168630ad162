// The process's one CallState and the notices the call threads post to the
// window. With no window registered (probe mode, or before the window
// exists) every notice is skipped.
#include "call/call_state.h"

#include <chrono>
#include <condition_variable>
#include <cstring>

namespace orvalen {
namespace {

// The sender's wake: its own small lock, never gCallState.lock (which the
// window holds while it paints). Allocated once, never freed, so a thread
// still waiting at process exit outlives static destruction.
struct UplinkWake {
  std::mutex lock;
  std::condition_variable woken;
  bool pending = false;  // under lock
};
UplinkWake* const gUplinkWake = new UplinkWake;

std::atomic<uint32_t> gPictureSerials{0};  // the last serial given

void Post(uint32_t message, const char16_t* text) {
  void* window = gCallState.mainWindow.load();
  NoticeSink sink = gCallState.noticeSink.load();
  if (window != nullptr && sink != nullptr) sink(window, message, text);
}

}  // namespace

CallState gCallState;

void RegisterNoticeSink(void* window, NoticeSink sink) {
  // The sink first: a call thread that sees the window also sees its sink.
  if (window == nullptr) gCallState.mainWindow.store(nullptr);
  gCallState.noticeSink.store(sink);
  gCallState.mainWindow.store(window);
}

uint32_t NextPictureSerial() {
  uint32_t serial = gPictureSerials.fetch_add(1) + 1;
  if (serial == kNoPictureSerial) serial = gPictureSerials.fetch_add(1) + 1;
  return serial;
}

const SharedPicture* StoreSlotPicture(ParticipantSlot& slot, const SharedPicture* picture) {
  const SharedPicture* old = slot.frame;
  slot.frame = picture;
  slot.hasVideo = 1;
  slot.pictureSerial = NextPictureSerial();
  slot.rows = kAllPictureRows;
  slot.jpegLength = 0;
  return old;
}

const SharedPicture* StoreSlotPart(ParticipantSlot& slot, const SharedPicture* picture,
                                   PictureRows rows, const uint8_t* jpeg, int32_t length) {
  const SharedPicture* old = StoreSlotPicture(slot, picture);
  if (rows.first == 0 && rows.end == kVideoHeight) return old;
  slot.rows = rows;
  // Without its file a part stays a part: the window then shows no picture.
  if (jpeg != nullptr && length > 0 && length <= kMaxJpegBytes) {
    std::memcpy(slot.jpeg, jpeg, static_cast<size_t>(length));
    slot.jpegLength = length;
  }
  return old;
}

void PostCallStatus(const char16_t* text) { Post(WM_CALL_STATUS, text); }

void PostCallChanged() { Post(WM_CALL_CHANGED, nullptr); }

void PostCallOver() { Post(WM_CALL_OVER, nullptr); }

void WakeUplinkSender() {
  {
    std::lock_guard<std::mutex> hold(gUplinkWake->lock);
    gUplinkWake->pending = true;
  }
  gUplinkWake->woken.notify_one();
}

void WaitForUplinkWork(uint32_t maxMs) {
  std::unique_lock<std::mutex> hold(gUplinkWake->lock);
  (void)gUplinkWake->woken.wait_for(hold, std::chrono::milliseconds(maxMs),
                                    [] { return gUplinkWake->pending; });
  gUplinkWake->pending = false;
}

}  // namespace orvalen
