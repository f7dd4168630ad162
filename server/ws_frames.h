// WebSocket (RFC 6455) for call connections: the accept value of the
// opening handshake, the reader of masked client frames (fragmentation,
// control frames, the per-second frame limit) and the writer of the
// server's unmasked binary frames.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvalen {

struct Connection;

constexpr size_t kAcceptValueChars = 28;
constexpr size_t kWebSocketKeyChars = 24;
constexpr size_t kMaxControlPayload = 125;
constexpr int32_t kMaxFramesPerSecond = 150;
constexpr size_t kMaxFrameHeaderBytes = 14;  // 2 + 8 length + 4 mask

// Writes the Sec-WebSocket-Accept value for `key` (28 characters and a 0)
// into out. A hash failure aborts the process.
void ComputeAcceptValue(const char* key, char out[kAcceptValueChars + 1]);

// Queues "101 Switching Protocols" with the accept value for `key`.
void QueueHandshakeAnswer(Connection& c, const char* key);

// Consumes every complete frame held in c.rxBuffer, answering pings and
// handing complete messages to HandleCallMessage. Any violation marks the
// connection closing and stops; an incomplete frame stays in the buffer.
// Called by the loop after each receive on a connection with a room.
void HandleFrameInput(Connection& c, int64_t now);

// Queues one server frame: 0x82, the length of 2 + n, kind, slot, data.
// A "V" is skipped (nothing queued) when more than 65536 bytes are already
// waiting for this receiver; anything that does not fit marks it closing.
void QueueCallMessage(Connection& c, uint8_t kind, uint8_t slot, const uint8_t* data, size_t n);

}  // namespace orvalen
