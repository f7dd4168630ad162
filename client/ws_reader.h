// The client's reader of server frames on the shared codec
// (protocol/ws_codec.h): buffered bytes in, message pieces out, pings
// answered, every protocol error a failure. Portable and pure: the bytes
// come from, and pongs go to, the callbacks of a WsReaderIo, so the POSIX
// transport runs it on its socket and the fuzz target on memory.
// Network thread only.
#pragma once
#include <cstdint>

#include "client/transport.h"

namespace orvalen {

// Raw bytes from the server. One read takes what the socket holds: a whole
// picture message (about 17 KB in a call) and the audio around it in one
// call, where a 16-KB buffer needed two or three reads per picture.
constexpr uint32_t kReaderBufferBytes = 65536;

// What the reader asks of its transport. `read` waits for and copies at
// least one and at most `capacity` bytes into dst and returns the count, or
// 0 on end of stream, error, time-out or shutdown. `sendPong` sends a pong
// with the ping's payload and answers false when that failed. `expired`
// answers true once the piece being received has run out of time.
struct WsReaderIo {
  void* context;
  uint32_t (*read)(void* context, uint8_t* dst, uint32_t capacity);
  bool (*sendPong)(void* context, const uint8_t* payload, uint32_t length);
  bool (*expired)(void* context);
};

// One connection's receive state: the bytes read ahead and where the
// current frame stands. Zero-initialised for a new connection.
struct WsReader {
  uint8_t in[kReaderBufferBytes];
  uint32_t inStart;    // first unread byte
  uint32_t inEnd;      // one past the last byte read
  uint64_t frameLeft;  // payload bytes of the current data frame still to come
  bool frameFinal;     // the current data frame ends its message
  bool inMessage;      // a binary message is under way (continuations allowed)
};

// Makes `need` bytes available from r->in[r->inStart] on (need <=
// kReaderBufferBytes), reading through io. False when the transport fails.
[[nodiscard]] bool FillReader(WsReader* r, const WsReaderIo& io, uint32_t need);

// Receives the next piece of a message into buf, as WsReceive does: at most
// `capacity` bytes (>= 1) and exactly that many unless the frame ends first.
// Pings are answered and pongs skipped on the way. Returns 1 with *received
// and *piece set (kOther for a text or close frame), 0 on failure: the
// transport failed, the time ran out, or the server broke the protocol (a
// masked or reserved-bit frame, a bad control frame, a continuation out of
// place, a new message inside one).
[[nodiscard]] int ReadWsPiece(WsReader* r, const WsReaderIo& io, uint8_t* buf, uint32_t capacity,
                              uint32_t* received, WsPiece* piece);

}  // namespace orvalen
