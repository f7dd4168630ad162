// Admission to "/call" and the relay of call messages among a room's joined
// members. The server never looks inside audio or pictures.
#include "server/relay.h"

#include <cstddef>
#include <cstring>

#include "protocol/call_protocol.h"
#include "server/connection.h"
#include "server/http_request.h"
#include "server/rooms.h"
#include "server/ws_frames.h"

namespace orvalen {

namespace {

// The connection last given each slot of each room, so that a relay visits
// at most four records instead of the whole table. An entry may be stale
// (its connection closed, or its record reused elsewhere): every use checks
// it against the record itself.
Connection* gSlotHolders[kMaxRooms][kMaxParticipants];

// Receivers of a message from s: in use, same room, open, joined, not s.
bool IsReceiverOf(const Connection& r, const Connection& s) {
  return &r != &s && r.inUse && !r.closing && r.room == s.room && IsJoined(r);
}

// Queues kind, s's slot and the data to every receiver of s. Their order
// is the slots', which no receiver can tell from the table's: each gets
// its own queue.
void RelayToOthers(const Connection& s, uint8_t kind, const uint8_t* data, size_t n) {
  const ptrdiff_t room = s.room - gRooms;
  if (room < 0 || room >= kMaxRooms) return;
  for (int32_t slot = 0; slot < kMaxParticipants; ++slot) {
    Connection* r = gSlotHolders[room][slot];
    if (r != nullptr && r->slot == slot && IsReceiverOf(*r, s)) {
      QueueCallMessage(*r, kind, static_cast<uint8_t>(s.slot), data, n);
    }
  }
}

void Join(Connection& c, const uint8_t* name, size_t n) {
  memcpy(c.displayName, name, n);
  c.displayName[n] = 0;
  const Room* room = c.room;
  QueueCallMessage(c, kMsgWelcome, static_cast<uint8_t>(c.slot),
                   reinterpret_cast<const uint8_t*>(room->title), strlen(room->title));
  for (int32_t i = 0; i < kMaxConnections; ++i) {
    const Connection& m = gConnections[i];
    if (!IsReceiverOf(m, c)) continue;
    QueueCallMessage(c, kMsgName, static_cast<uint8_t>(m.slot),
                     reinterpret_cast<const uint8_t*>(m.displayName), strlen(m.displayName));
  }
  RelayToOthers(c, kMsgName, name, n);
}

}  // namespace

int32_t FreeSlot(const Room* room) {
  bool taken[kMaxParticipants] = {};
  for (int32_t i = 0; i < kMaxConnections; ++i) {
    const Connection& m = gConnections[i];
    if (m.inUse && !m.closing && m.room == room && m.slot >= 0 && m.slot < kMaxParticipants) {
      taken[m.slot] = true;
    }
  }
  for (int32_t s = 0; s < kMaxParticipants; ++s) {
    if (!taken[s]) return s;
  }
  return -1;
}

void AdmitCallConnection(Connection& c, const HttpRequest& req) {
  const char* auth = req.authorization;
  if (req.webSocketKey == nullptr || strlen(req.webSocketKey) != kWebSocketKeyChars ||
      auth == nullptr || strncmp(auth, kBearerPrefix, kBearerPrefixChars) != 0) {
    QueueResponse(c, "401 Unauthorized", "", nullptr);
    return;
  }
  Room* room = FindRoomForJoin(auth + kBearerPrefixChars);
  if (room == nullptr) {
    QueueResponse(c, "403 Forbidden", "", nullptr);
    return;
  }
  const int32_t slot = FreeSlot(room);
  if (slot < 0) {
    QueueResponse(c, "409 Conflict", "", nullptr);
    return;
  }
  QueueHandshakeAnswer(c, req.webSocketKey);
  EnterRoom(c, room, slot);
  c.rxLen = 0;
}

void EnterRoom(Connection& c, Room* room, int32_t slot) {
  c.room = room;
  c.slot = slot;
  const ptrdiff_t index = room - gRooms;
  if (index >= 0 && index < kMaxRooms && slot >= 0 && slot < kMaxParticipants) {
    gSlotHolders[index][slot] = &c;
  }
}

void HandleCallMessage(Connection& c, const uint8_t* msg, size_t n) {
  if (c.room == nullptr || n == 0) {  // only upgraded connections carry call messages
    c.closing = 1;
    c.msgLen = 0;
    return;
  }
  const uint8_t kind = msg[0];
  const uint8_t* p = msg + 1;
  const size_t len = n - 1;
  const bool joined = IsJoined(c);
  bool ok = false;
  if (kind == kMsgName) {
    ok = !joined && IsValidDisplayName(p, len);
    if (ok) Join(c, p, len);
  } else if (joined) {
    switch (kind) {
      case kMsgHeartbeat:
        ok = len == 0;
        if (ok) QueueCallMessage(c, kMsgHeartbeat, static_cast<uint8_t>(c.slot), nullptr, 0);
        break;
      case kMsgVideo:
        ok = IsJpegPayload(p, len);
        if (ok) RelayToOthers(c, kMsgVideo, p, len);
        break;
      case kMsgAudio:
        ok = len == kAudioFrameBytes;
        if (ok) RelayToOthers(c, kMsgAudio, p, len);
        break;
      case kMsgCameraOff:
        ok = len == 0;
        if (ok) RelayToOthers(c, kMsgCameraOff, nullptr, 0);
        break;
      default:
        break;
    }
  }
  if (!ok) c.closing = 1;
  c.msgLen = 0;
}

void SendLeaveNotices(const Connection& x) { RelayToOthers(x, kMsgLeave, nullptr, 0); }

}  // namespace orvalen
