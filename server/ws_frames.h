// WebSocket (RFC 6455) for call connections: the accept value of the
// opening handshake, the reader of masked client frames (fragmentation,
// control frames, the per-second frame limit) and the writer of the
// server's unmasked binary frames.
// The framing itself (header codec, mask, accept value, limits) is the
// shared one of protocol/ws_codec.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/ws_codec.h"

namespace orvalen {

struct Connection;

constexpr int32_t kMaxFramesPerSecond = 150;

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
