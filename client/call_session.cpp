// The network thread: connection attempts with back-off until the call is
// over, and within one attempt the join, the receive loop, the dispatch of
// server messages into gCallState, and the clean-up. The sender thread of
// each connection lives in uplink_sender.cpp.
#include "client/call_session.h"

#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "base/thread_name.h"
#include "base/ticks.h"
#include "base/utf.h"
#include "call/call_state.h"
#include "call/shared_picture.h"
#include "call/status_texts.h"
#include "client/speakers.h"
#include "video/frame_codec.h"

namespace orvalen {

namespace {

constexpr size_t kJoinBytes = kUpHeaderBytes + kMaxNameBytes + 1;  // "N", the name, a terminator
constexpr char16_t kGuest[] = u"Guest";
constexpr char16_t kAuthorizationName[] = u"Authorization: ";  // then kBearerPrefix
// After a Leave the network thread gives the sender this long to send its
// close (it sees the Leave within one pause, 40 ms at most, plus a send).
constexpr uint32_t kLeaveCloseWaitMs = 500;
constexpr uint32_t kLeaveCloseStepMs = 2;

// Everything one attempt owns once the WebSocket is up.
struct Downlink {
  SessionLink link;
  FrameCodec* decoder;
  SharedPicture* picture;  // the next picture's decode target, this thread's alone; may be null
  uint8_t* receive;        // kMaxDownMessageBytes
  SpeakerSet* speakers;    // playback devices, opened off this thread
  std::thread sender;      // joinable from the welcome on
};

// Strict UTF-8 into a zero-terminated UTF-16 field of maxUnits + 1 units;
// "Guest" when nothing shows: nothing converts, or the text starts with a
// NUL (which would read as an empty name, a free slot). Caller holds the lock.
void StoreTextOrGuest(const uint8_t* data, uint32_t length, char16_t* out, int maxUnits) {
  size_t units =
      Utf8ToUtf16(reinterpret_cast<const char*>(data), length, out, static_cast<size_t>(maxUnits));
  if (units == 0 || out[0] == 0) {
    units = sizeof(kGuest) / sizeof(kGuest[0]) - 1;
    std::memcpy(out, kGuest, units * sizeof(char16_t));
  }
  out[units] = 0;
}

// Returns true when the sender thread was started.
bool StartSender(Downlink* d) {
  try {
    d->sender = std::thread([d] {
      NameCurrentThread("orv-sender");
      (void)RunUplinkSender(&d->link);
    });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The first "W". Returns 0 to leave the receive loop.
int HandleWelcome(Downlink* d, const uint8_t* data, uint32_t length) {
  {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    StoreTextOrGuest(data, length, gCallState.roomTitle, kRoomTitleUnits);
    gCallState.pendingJpegLength = 0;
    gCallState.changeCounter.fetch_add(1);
    gCallState.connected.exchange(1);
  }
  if (!StartSender(d)) return 0;
  PostCallStatus(kTextConnected);
  PostCallChanged();
  return 1;
}

void HandleAudio(Downlink* d, int slot, const uint8_t* data) {
  if (gCallState.probeMode != 0) {
    if (data[0] == kProbeAudioByte && data[kAudioFrameBytes - 1] == kProbeAudioByte) {
      gCallState.probeAudioCount.fetch_add(1);
    }
    return;
  }
  PlaySpeakerAudio(d->speakers, slot, data, TickCount32());
}

// Decoded into a picture of this thread's own, which the slot then takes
// in place of its old one: no copy of the pixels. A picture that cannot be
// had from the pool (memory out) is skipped like one that does not decode.
void HandleVideo(Downlink* d, int slot, const uint8_t* data, uint32_t length) {
  if (d->picture == nullptr) d->picture = TakePicture();
  if (d->picture == nullptr) return;
  // Only the rows the window's tile reads (all without a window); the JPEG
  // is kept with a part so that the window can decode it whole at once.
  const PictureRows wanted = UnpackPictureRows(gCallState.shownRows[slot].load());
  const PictureRows rows =
      DecodeJpegRows(d->decoder, data, static_cast<int32_t>(length), wanted, d->picture);
  if (rows.end == 0) return;
  SharedPicture* const picture = d->picture;
  d->picture = nullptr;
  const SharedPicture* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    old = StoreSlotPart(gCallState.slots[slot], picture, rows, data, static_cast<int32_t>(length));
    if (gCallState.probeMode != 0) {
      const uint8_t red = picture->pixels[kProbeRedOffset];
      if (red >= kProbeRedLow && red <= kProbeRedHigh) gCallState.probeVideoCount.fetch_add(1);
    }
  }
  ReleasePicture(old);
  PostCallChanged();
}

// One complete message after the welcome; the slot is already checked.
void Dispatch(Downlink* d, uint8_t kind, int slot, const uint8_t* data, uint32_t length) {
  switch (kind) {
    case kMsgHeartbeat:
      return;
    case kMsgAudio:
      if (length == static_cast<uint32_t>(kAudioFrameBytes)) {
        HandleAudio(d, slot, data);
        return;
      }
      break;
    case kMsgVideo:
      HandleVideo(d, slot, data, length);
      return;
    case kMsgLeave:
      CloseSpeaker(d->speakers, slot);
      {
        std::lock_guard<std::mutex> hold(gCallState.lock);
        gCallState.slots[slot].name[0] = 0;
        gCallState.slots[slot].hasVideo = 0;
      }
      break;
    case kMsgName: {
      std::lock_guard<std::mutex> hold(gCallState.lock);
      StoreTextOrGuest(data, length, gCallState.slots[slot].name, kNameUnits);
      gCallState.slots[slot].hasVideo = 0;
      break;
    }
    case kMsgCameraOff: {
      std::lock_guard<std::mutex> hold(gCallState.lock);
      gCallState.slots[slot].hasVideo = 0;
      break;
    }
    default:
      break;
  }
  PostCallChanged();
}

// A Leave seen by the network thread first: the sender still owes the
// close of status 1000, so wait (bounded) until it has given the connection
// up before clean-up sets `stopping` and would make it end without one.
void AwaitSenderClose(Downlink* d) {
  if (!d->sender.joinable()) return;
  const uint32_t start = TickCount32();
  while (d->link.stopping.load() == 0 && TickCount32() - start <= kLeaveCloseWaitMs) {
    SleepMs(kLeaveCloseStepMs);
  }
}

void ReceiveLoop(Downlink* d) {
  uint32_t fill = 0;
  bool welcomed = false;
  for (;;) {
    if (gCallState.leaveRequested.load() != 0) {
      AwaitSenderClose(d);
      return;
    }
    uint32_t got = 0;
    WsPiece piece = WsPiece::kOther;
    if (WsReceive(d->link.socket, d->receive + fill, kMaxDownMessageBytes - fill, &got, &piece) ==
        0) {
      return;
    }
    fill += got;
    if (piece == WsPiece::kFragment) {
      if (fill > kMaxDownMessageBytes - 1) return;  // full, and the message goes on
    } else {
      if (piece != WsPiece::kMessage) return;
      if (fill < 2) return;
      const uint8_t kind = d->receive[0];
      const uint8_t slot = d->receive[1];
      if (slot >= kRemoteSlots) return;
      d->link.lastReceiveTick.store(TickCount32());
      const uint8_t* data = d->receive + 2;
      const uint32_t length = fill - 2;
      if (!welcomed) {
        if (kind != kMsgWelcome) return;
        welcomed = true;
        if (HandleWelcome(d, data, length) == 0) return;
      } else {
        Dispatch(d, kind, slot, data, length);
      }
      fill = 0;
    }
    if (d->link.stopping.load() != 0) return;
  }
}

void CleanUp(Downlink* d) {
  d->link.stopping.exchange(1);
  gCallState.connected.exchange(0);
  gCallState.changeCounter.fetch_add(1);
  if (d->sender.joinable()) d->sender.join();
  ReleaseSpeakerSet(d->speakers);  // never waits for an open in progress
  d->speakers = nullptr;
  delete[] d->receive;
  ReleasePicture(d->picture);
  d->picture = nullptr;
  DestroyFrameCodec(d->decoder);
  const SharedPicture* pictures[kSlotCount] = {};
  {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    for (int i = 0; i < kSlotCount; ++i) {
      pictures[i] = gCallState.slots[i].frame;
      std::memset(&gCallState.slots[i], 0, sizeof(ParticipantSlot));
    }
    gCallState.pendingJpegLength = 0;
    gCallState.roomTitle[0] = 0;
  }
  for (const SharedPicture* p : pictures) ReleasePicture(p);
  PostCallChanged();
}

void FormatAuthHeader(char16_t out[kAuthHeaderUnits]) {
  size_t n = sizeof(kAuthorizationName) / sizeof(kAuthorizationName[0]) - 1;
  std::memcpy(out, kAuthorizationName, n * sizeof(char16_t));
  for (size_t i = 0; i < kBearerPrefixChars; ++i)
    out[n++] = static_cast<char16_t>(kBearerPrefix[i]);
  for (size_t i = 0; i < kSessionKeyChars && gCallState.sessionKey[i] != 0; ++i) {
    out[n++] = gCallState.sessionKey[i];
  }
  out[n++] = u'\r';
  out[n++] = u'\n';
  out[n] = 0;
}

int32_t AttemptThunk(void*, uint32_t* startTick) { return RunCallAttempt(startTick); }
uint32_t TickThunk(void*) { return TickCount32(); }
void SleepThunk(void*, uint32_t ms) { SleepMs(ms); }

}  // namespace

int32_t RunCallAttempt(uint32_t* startTick) {
  *startTick = TickCount32();
  char16_t header[kAuthHeaderUnits];
  FormatAuthHeader(header);
  int32_t status = 0;
  WsConnection* ws = WsOpen(gCallState.serverPort, header, &status);
  if (ws == nullptr) return status;
  if (gCallState.leaveRequested.load() != 0) {
    WsClose(ws);
    return status;
  }

  Downlink* d = new (std::nothrow) Downlink{};
  if (d == nullptr) {
    WsClose(ws);
    return status;
  }
  d->link.socket = ws;
  d->link.stopping.store(0);
  d->link.lastReceiveTick.store(TickCount32());
  d->decoder = CreateFrameCodec();
  d->picture = TakePicture();
  d->receive = new (std::nothrow) uint8_t[kMaxDownMessageBytes];
  d->speakers = CreateSpeakerSet();

  uint8_t join[kJoinBytes];
  join[0] = kMsgName;
  const size_t nameBytes = strnlen(gCallState.localName, sizeof(gCallState.localName) - 1);
  std::memcpy(join + 1, gCallState.localName, nameBytes);
  join[1 + nameBytes] = 0;
  if (d->decoder != nullptr && d->picture != nullptr && d->receive != nullptr &&
      WsSendMessage(ws, join, static_cast<uint32_t>(1 + nameBytes)) != 0) {
    ReceiveLoop(d);
  }
  CleanUp(d);
  delete d;
  WsClose(ws);
  return status;
}

int RunCallLoop(const CallLoopHooks& hooks) {
  const bool probe = gCallState.probeMode != 0;
  int retries = 0;
  const char16_t* finalText = kTextCouldNotConnect;
  for (;;) {
    if (gCallState.leaveRequested.load() != 0) {
      if (probe) return 0;
      break;
    }
    uint32_t startTick = 0;
    const int32_t status = hooks.attempt(hooks.context, &startTick);
    if (probe) return 0;
    if (status == kCallStatusNoCredential || status == kCallStatusUnknownRoom) {
      finalText = kTextInvalidKey;
      break;
    }
    if (status == kCallStatusRoomFull) {
      finalText = kTextRoomFull;
      break;
    }
    if (gCallState.leaveRequested.load() != 0) break;
    const uint32_t elapsed = hooks.tick(hooks.context) - startTick;
    uint32_t waitSteps = 10;
    if (elapsed > kLongAttemptMs) {
      retries = 1;
    } else if (retries == kMaxShortFailures) {
      finalText = kTextCouldNotConnect;
      break;
    } else {
      waitSteps = 10u << retries;
      ++retries;
    }
    PostCallStatus(kTextReconnecting);
    for (uint32_t i = 0; i < waitSteps; ++i) {
      if (gCallState.leaveRequested.load() != 0) break;
      hooks.sleep(hooks.context, kBackoffStepMs);
    }
  }
  PostCallStatus(gCallState.leaveRequested.load() != 0 ? kTextCallEnded : finalText);
  PostCallOver();
  return 0;
}

int RunCallSession() {
  // The probe runs this on the entry thread, whose name is the process's.
  if (gCallState.probeMode == 0) NameCurrentThread("orv-network");
  BeginCodecThread();
  const CallLoopHooks hooks{AttemptThunk, TickThunk, SleepThunk, nullptr};
  const int result = RunCallLoop(hooks);
  EndCodecThread();
  return result;
}

}  // namespace orvalen
