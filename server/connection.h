// The room server's records and its two ways of sending: the fixed table of
// 96 Connection records, the server-wide settings, and the send queue
// (QueueBytes, QueueFormatted). Everything here is touched only by the loop
// thread; nothing is ever locked.
#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/call_protocol.h"
#include "server/sockets.h"

namespace orvalen {

constexpr int32_t kMaxConnections = 96;
constexpr size_t kRxBufferBytes = 65568;  // one byte always stays free for a terminator
constexpr size_t kMsgBufferBytes = 65568;
constexpr size_t kTxBufferBytes = 262144;     // 256 KiB send queue
constexpr size_t kVideoSkipTxBytes = 65536;   // "V" skipped above this much waiting
constexpr size_t kFormatScratchBytes = 4096;  // QueueFormatted's limit (exclusive)
constexpr size_t kDisplayNameBytes = kMaxNameBytes + 1;

struct Room;

struct Connection {
  SocketHandle socket;                  // the accepted TCP socket
  int32_t inUse;                        // 1 while the record holds a live connection
  int32_t closing;                      // 1: close at the start of the next pass
  int32_t responseDone;                 // 1: an HTTP response is queued; no more reading
  int32_t slot;                         // participant slot 0..3 inside `room`
  int32_t rxLen;                        // bytes held in rxBuffer
  int32_t txLen;                        // bytes waiting in the send queue
  int32_t txOffset;                     // position in txBuffer of the first waiting byte
  int32_t msgLen;                       // bytes of the message assembled in msgBuffer
  int32_t framesThisSecond;             // WebSocket frames parsed during rateSecond
  int32_t headScanned;                  // rxBuffer bytes searched for the head's end in vain
  int64_t lastActive;                   // s: accept; for a joined member also every receive
  int64_t rateSecond;                   // s: the second framesThisSecond counts
  Room* room;                           // none for plain HTTP; set by the upgrade
  uint8_t rxBuffer[kRxBufferBytes];     // received, not yet consumed
  uint8_t msgBuffer[kMsgBufferBytes];   // reassembly of a fragmented message
  uint8_t txBuffer[kTxBufferBytes];     // send queue storage
  char displayName[kDisplayNameBytes];  // UTF-8, NUL-terminated; empty until joined
  FileHandle downloadFile;              // installer being streamed, or kNoFile
};

// Server-wide state, fixed at start except for the table's contents.
struct ServerSettings {
  const char* adminPassword;  // ORVALEN_ADMIN, 16..128 bytes; lives in the environment
  bool publicMode;            // bind 0.0.0.0 and mark the session cookie Secure
};

extern Connection* gConnections;  // kMaxConnections records, allocated once
extern ServerSettings gSettings;

// Wall-clock whole seconds. Tests replace the clock to move time.
using ClockFunction = int64_t (*)();
extern ClockFunction gClock;
[[nodiscard]] inline int64_t NowSeconds() { return gClock(); }
[[nodiscard]] int64_t WallClockSeconds();

// Allocates the zero-filled table once (later calls return the same table).
// Returns 1, or 0 when the memory cannot be had.
[[nodiscard]] int AllocateConnections();
// Test support: zeroes the table, the rooms, the session and the limiter.
void ResetServerState();

// 1 when the connection has been upgraded and has joined its room.
[[nodiscard]] inline bool IsJoined(const Connection& c) {
  return c.room != nullptr && c.displayName[0] != 0;
}

// Appends n bytes to the send queue. When they cannot fit behind what is
// waiting (262144 − txLen < n) the connection is marked closing and nothing
// is appended; the waiting bytes are moved to the front first when the tail
// of the buffer is too short.
void QueueBytes(Connection& c, const void* data, size_t n);

// printf-formats into the 4096-byte scratch area and queues the text. Text
// that needs 4096 bytes or more marks the connection closing instead.
[[gnu::format(printf, 2, 3)]] void QueueFormatted(Connection& c, const char* format, ...);

// The head of every response but the WebSocket upgrade: status (code and
// reason), then zero or more extra header lines each ending in CR LF.
extern const char kResponseHead[];

// Queues ResponseHead, an optional plain-text body (may be null) and sets
// responseDone.
void QueueResponse(Connection& c, const char* status, const char* extraHeaders, const char* body);

}  // namespace orvalen
