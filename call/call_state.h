// The client's one shared record. Four kinds of thread use it: the window
// thread, the video thread (whole process), the network thread (one per
// call) and the sender thread (one per connection). `lock` guards slots,
// roomTitle, pendingJpeg and pendingJpegLength; everything else is a 32-bit
// atomic or is written before the threads that read it start.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "call/shared_picture.h"
#include "call/video_frame.h"
#include "protocol/call_protocol.h"

namespace orvalen {

constexpr int kRemoteSlots = 4;  // slots 0-3: remote participants by server slot
constexpr int kPreviewSlot = 4;  // slot 4: the local camera preview
constexpr int kSlotCount = 5;
constexpr int kNameUnits = 64;       // UTF-16 units of a participant's name
constexpr int kRoomTitleUnits = 63;  // UTF-16 units of the room title

struct ParticipantSlot {
  char16_t name[kNameUnits + 1];  // network thread, under lock; empty = slot free; slot 4 never
  // The slot's picture: one reference, the slot's; null = none yet. Network
  // thread (0-3) / video thread (4), under lock, only by StoreSlotPicture;
  // also the window thread, when it decodes a part-decoded picture whole.
  // A reader that keeps the picture past the lock holds a reference of its own.
  const SharedPicture* frame;
  int32_t hasVideo;  // 1 = frame is to be shown; same writers, under lock
  // Names the picture in `frame`: a new NextPictureSerial() with every
  // picture stored (same writers, under lock), so a reader that kept the
  // last one knows the picture unchanged without comparing it. 0 = none given.
  uint32_t pictureSerial;
  // The rows of `frame` decoded from its picture (same writers, under lock):
  // whole, unless the network thread decoded only the rows the window reads
  // (shownRows). Then `jpeg` keeps the picture's JPEG file, from which the
  // window decodes it whole when it needs rows the picture lacks.
  PictureRows rows;
  int32_t jpegLength;           // bytes in jpeg; 0 = none kept (rows whole)
  uint8_t jpeg[kMaxJpegBytes];  // network thread, under lock; read by the window thread
};

// Where the call threads' notices go: queues `message` with `text` (or
// null) for the window thread without blocking the caller (GTK: a
// main-context idle callback; Win32: PostMessageW). Any thread.
using NoticeSink = void (*)(void* window, uint32_t message, const char16_t* text);

struct CallState {
  // Opaque platform window handle and the sink its notices go to; both
  // written by RegisterNoticeSink when the window is made, read by the call
  // threads before each notice. Null in probe mode, which skips every notice.
  std::atomic<void*> mainWindow;
  std::atomic<NoticeSink> noticeSink;
  std::mutex lock;
  ParticipantSlot slots[kSlotCount];        // under lock
  char16_t roomTitle[kRoomTitleUnits + 1];  // network thread, under lock; welcome title
  char16_t
      sessionKey[kSessionKeyChars + 1];  // join form / probe start-up before the network thread
  char localName[kMaxNameBytes + 1];     // UTF-8, 1..64 bytes; same writers as sessionKey
  int32_t serverPort;                    // 0 = public host, 443, TLS; else 127.0.0.1:port, plain
  int32_t probeMode;                     // 1 = media self-test; set before any thread starts
  std::atomic<int32_t> leaveRequested;   // 1 = every call thread winds down
  std::atomic<int32_t> connected;        // network thread: welcome .. clean-up
  std::atomic<int32_t> microphoneOn;     // window toggles; call threads only clear
  std::atomic<int32_t> cameraOn;         // window toggles; call threads only clear
  std::atomic<int32_t> changeCounter;    // camera/connection generation, only grows
  std::atomic<int32_t> probeVideoCount;  // probe: test pictures that passed
  std::atomic<int32_t> probeAudioCount;  // probe: test audio blocks that passed
  std::atomic<int32_t> probeCompleted;   // probe: the sender closed after the full run
  // Per remote slot, the picture rows the window's tile of it reads, as
  // PackPictureRows: written by the window thread as it draws the tile, read
  // by the network thread before it decodes a picture. 0 = every row (no
  // window, probe mode, nothing drawn yet).
  std::atomic<int32_t> shownRows[kRemoteSlots];
  uint8_t pendingJpeg[kMaxJpegBytes];  // under lock; newest unsent local picture
  int32_t pendingJpegLength;           // under lock; 0 = nothing waiting
};

// The next picture serial: process-wide, never 0 (skipped when it wraps, after
// years of pictures), never the same twice in a row. Any thread; the writers
// call it under gCallState.lock with the picture they store.
uint32_t NextPictureSerial();

// A writer's new picture for `slot`, under the call lock: the slot takes
// the caller's reference to `picture` (whose pixels no one may change from
// now on), shows it (hasVideo 1) under a new serial as a whole picture
// (rows all, no JPEG kept), and hands back its previous picture (or null)
// with the slot's reference, for the caller to release once it has let go
// of the lock.
[[nodiscard]] const SharedPicture* StoreSlotPicture(ParticipantSlot& slot,
                                                    const SharedPicture* picture);
// StoreSlotPicture for a picture that holds only `rows` of the JPEG file
// `jpeg` (`length` bytes, at most kMaxJpegBytes), which the slot keeps so
// that the window can decode the picture whole. A part that is the whole
// picture is stored as StoreSlotPicture stores it.
[[nodiscard]] const SharedPicture* StoreSlotPart(ParticipantSlot& slot,
                                                 const SharedPicture* picture, PictureRows rows,
                                                 const uint8_t* jpeg, int32_t length);

// A CallState::shownRows value: first | end << 16; 0 (= rows 0..0) stands
// for every row.
[[nodiscard]] constexpr int32_t PackPictureRows(PictureRows rows) {
  return rows.first | rows.end << 16;
}
[[nodiscard]] constexpr PictureRows UnpackPictureRows(int32_t packed) {
  return packed == 0 ? kAllPictureRows : PictureRows{packed & 0xFFFF, packed >> 16};
}

// The process's one CallState: static storage, all zero at start, never freed.
extern CallState gCallState;

// Window notifications. Posted (never sent) in order per sender thread.
constexpr uint32_t WM_CALL_STATUS = 0x8001;   // lParam: constant UTF-16 text
constexpr uint32_t WM_CALL_CHANGED = 0x8002;  // no arguments
constexpr uint32_t WM_CALL_OVER = 0x8003;     // no arguments

// The window shell's start-up: from now on notices go to `sink` for
// `window`. RegisterNoticeSink(nullptr, nullptr) stops them.
void RegisterNoticeSink(void* window, NoticeSink sink);

// Post WM_CALL_STATUS / WM_CALL_CHANGED through the registered sink; nothing
// when no window is registered.
// `text` must have static storage duration.
void PostCallStatus(const char16_t* text);
void PostCallChanged();
// Posts WM_CALL_OVER; the network thread's last act in window mode.
void PostCallOver();

// The sender thread's pause between passes ends early when it has work: a
// thread that leaves it some (the video thread, once a picture waits in
// pendingJpeg) wakes it. A wake that comes while no one waits is kept for
// the next wait, so none is lost between a pass and its pause. Any thread.
void WakeUplinkSender();
// Sender thread: waits until woken or `maxMs` have passed, whichever comes
// first, and clears the wake.
void WaitForUplinkWork(uint32_t maxMs);

}  // namespace orvalen
