// Rooms and session keys: the 16 Room records and every operation on them,
// plus the token and comparison helpers shared with the admin session.
#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/call_protocol.h"

namespace orvalen {

constexpr int32_t kMaxRooms = 16;
constexpr int64_t kRoomLifetimeSeconds = 28800;       // 8 hours
constexpr size_t kTokenBytes = kSessionKeyChars + 1;  // 32 hex characters and a 0
constexpr size_t kTitleBytes = kMaxTitleBytes + 1;

struct Room {
  char key[kTokenBytes];    // session key, 32 lowercase hex characters
  char title[kTitleBytes];  // 1..48 bytes of UTF-8 that passed CheckRoomTitle
  int64_t expiresAt;        // s, wall clock; 0 marks a free, all-zero record
};

extern Room gRooms[kMaxRooms];

// Fills out with 32 lowercase hex characters of 16 secure random bytes and a
// terminator. A generator failure aborts the process.
void MakeHexToken(char out[kTokenBytes]);

// True when a and b have the same length and the same bytes; the time taken
// depends on the length only, not on where they differ.
[[nodiscard]] bool ConstantTimeEqual(const char* a, const char* b);

// True when a decoded title may be stored: not empty, not only spaces, no
// byte below 0x20 and none of < > & " '.
[[nodiscard]] bool CheckRoomTitle(const char* title);

// Takes the first free record for a checked title; null when all 16 rooms
// are in use.
[[nodiscard]] Room* CreateRoom(const char* title);

// The active room (expiresAt later than now) whose key equals the bearer
// text, or null. Visits every record.
[[nodiscard]] Room* FindRoomForJoin(const char* key);

// The first record in use (expiresAt set, expired or not) with this key, or
// null.
[[nodiscard]] Room* FindRoomForManage(const char* key);

// Marks every connection of the room closing and clears the record.
void EndRoom(Room* room);

// Ends the room's connections and gives it a new key; title and expiry stay.
void ReplaceRoomKey(Room* room);

// Ends every room whose expiresAt is set and not later than now.
void SweepExpiredRooms(int64_t now);

// Members: connections of the room that are in use and not closing.
[[nodiscard]] int32_t CountRoomMembers(const Room* room);

void ResetRooms();

}  // namespace orvalen
