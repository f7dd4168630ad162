// The call relay: admission of "/call" upgrades into a room and a slot, the
// join, per-message validation and forwarding, heartbeats and leave notices.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvalen {

struct Connection;
struct HttpRequest;

// GET "/call" with an upgrade and nothing after the head: answers 401, 403
// or 409, or queues the 101 answer and makes c a member of the room.
void AdmitCallConnection(Connection& c, const HttpRequest& req);

// Makes c a member of room with slot (the upgrade). The relay finds a
// room's members by what this records, so every upgrade goes through it.
void EnterRoom(Connection& c, struct Room* room, int32_t slot);

// One complete client message of n >= 1 bytes. Invalid messages mark the
// connection closing.
void HandleCallMessage(Connection& c, const uint8_t* msg, size_t n);

// Queues "L" with x's slot to every other joined, open member of x's room.
void SendLeaveNotices(const Connection& x);

// The lowest slot 0..3 not held by a member of the room, or -1 when all
// four are taken.
[[nodiscard]] int32_t FreeSlot(const struct Room* room);

}  // namespace orvalen
