// Rooms, their keys and their lifetimes.
#include "server/rooms.h"

#include <cstring>

#include "base/random.h"
#include "server/connection.h"

namespace orvalen {

// Keeps a fixed table of rooms in which expiresAt alone tells a free record from one in use. A
// room gets a random key on creation, is found by that key for joining or managing, and is zeroed
// when it ends or expires. Connections point straight into the table, so ending a room marks them
// closing and leaves the closing itself to the server loop.
Room gRooms[kMaxRooms];

void MakeHexToken(char out[kTokenBytes]) {
  static const char kHex[] = "0123456789abcdef";
  uint8_t bytes[kSessionKeyChars / 2];
  SecureRandomBytes(bytes, sizeof bytes);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // High half first: byte 0xa7 becomes "a7".
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out[kSessionKeyChars] = 0;
}

bool ConstantTimeEqual(const char* a, const char* b) {
  const size_t n = strlen(a);
  if (n != strlen(b)) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < n; ++i) {
    diff |= static_cast<unsigned>(static_cast<uint8_t>(a[i]) ^ static_cast<uint8_t>(b[i]));
  }
  return diff == 0;
}

bool CheckRoomTitle(const char* title) {
  if (title[0] == 0) return false;
  bool onlySpaces = true;
  for (const char* p = title; *p != 0; ++p) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters.
    const auto b = static_cast<uint8_t>(*p);
    if (b < 0x20 || strchr("<>&\"'", b) != nullptr) return false;
    if (b != ' ') onlySpaces = false;
  }
  return !onlySpaces;
}

Room* CreateRoom(const char* title) {
  for (Room& r : gRooms) {
    // An expired room holds its record until a sweep clears it.
    if (r.expiresAt != 0) continue;
    const size_t n = strlen(title);
    if (n > kMaxTitleBytes) return nullptr;
    memcpy(r.title, title, n + 1);
    MakeHexToken(r.key);
    r.expiresAt = NowSeconds() + kRoomLifetimeSeconds;
    return &r;
  }
  return nullptr;
}

Room* FindRoomForJoin(const char* key) {
  const int64_t now = NowSeconds();
  Room* found = nullptr;
  for (Room& r : gRooms) {
    // Also skips free records, whose expiresAt is 0.
    if (r.expiresAt <= now) continue;
    if (ConstantTimeEqual(key, r.key)) found = &r;
  }
  return found;
}

Room* FindRoomForManage(const char* key) {
  for (Room& r : gRooms) {
    if (r.expiresAt != 0 && ConstantTimeEqual(key, r.key)) return &r;
  }
  return nullptr;
}

void EndRoom(Room* room) {
  for (int32_t i = 0; i < kMaxConnections; ++i) {
    Connection& c = gConnections[i];
    if (c.inUse && c.room == room) c.closing = 1;
  }
  // With expiresAt back at 0, CloseConnection sends no leave notices for this room.
  memset(room, 0, sizeof *room);
}

void ReplaceRoomKey(Room* room) {
  // EndRoom zeroes the record, so title and expiry are saved first and put back afterwards.
  const Room copy = *room;
  EndRoom(room);
  *room = copy;
  MakeHexToken(room->key);
}

void SweepExpiredRooms(int64_t now) {
  for (Room& r : gRooms) {
    if (r.expiresAt != 0 && r.expiresAt <= now) EndRoom(&r);
  }
}

int32_t CountRoomMembers(const Room* room) {
  int32_t n = 0;
  for (int32_t i = 0; i < kMaxConnections; ++i) {
    const Connection& c = gConnections[i];
    if (c.inUse && !c.closing && c.room == room) ++n;
  }
  return n;
}

void ResetRooms() { memset(gRooms, 0, sizeof gRooms); }

}  // namespace orvalen
