// WebSocket (RFC 6455) framing, written once for the room server (which
// reads masked client frames and writes unmasked ones) and the Linux client
// (the other way round): the frame header decoder and encoder, the payload
// mask, the accept value of the opening handshake, the opcodes and the
// control-frame limits. Pure functions over bytes; no state, no I/O.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvalen {

// Bits of the first two header bytes.
constexpr uint8_t kWsFinBit = 0x80;        // byte 0: the frame ends its message
constexpr uint8_t kWsReservedBits = 0x70;  // byte 0: no extension is agreed, so always 0
constexpr uint8_t kWsOpcodeBits = 0x0F;    // byte 0
constexpr uint8_t kWsControlBit = 0x08;    // in the opcode: close, ping, pong
constexpr uint8_t kWsMaskBit = 0x80;       // byte 1: a masking key follows the length
constexpr uint8_t kWsLengthBits = 0x7F;    // byte 1

constexpr uint8_t kWsOpContinuation = 0x0;
constexpr uint8_t kWsOpText = 0x1;
constexpr uint8_t kWsOpBinary = 0x2;
constexpr uint8_t kWsOpClose = 0x8;
constexpr uint8_t kWsOpPing = 0x9;
constexpr uint8_t kWsOpPong = 0xA;

constexpr size_t kMaxControlPayload = 125;   // bytes; control frames are never fragmented
constexpr size_t kMaxFrameHeaderBytes = 14;  // 2 + 8 length + 4 mask
constexpr size_t kWsMaskBytes = 4;
constexpr uint64_t kMaxFramePayload = UINT64_MAX >> 1;  // the top length bit must be 0

constexpr size_t kWebSocketKeyChars = 24;  // Sec-WebSocket-Key: Base64 of 16 bytes
constexpr size_t kAcceptValueChars = 28;   // Sec-WebSocket-Accept: Base64 of a SHA-1

// One decoded frame header.
struct WsFrameHeader {
  uint8_t opcode;              // kWsOp*
  bool final;                  // FIN
  uint8_t mask[kWsMaskBytes];  // the masking key; zero when unmasked
  uint64_t payloadLength;      // bytes of payload after the header
};

// Answers of DecodeWsFrameHeader besides a header length.
constexpr int32_t kWsNeedMore = 0;
constexpr int32_t kWsInvalid = -1;

// Decodes the frame header at the start of `bytes` (`length` of them held).
// `masked`: whether this side's peer must mask (the server reads masked
// frames, the client unmasked ones). Returns the header's length (2 to 14
// bytes) with *out filled, kWsNeedMore while more bytes are needed to
// decide, or kWsInvalid for reserved bits, the wrong mask bit, a payload
// longer than `maxPayload`, or a control frame that is fragmented or longer
// than 125 bytes. Each violation is answered as soon as the bytes that show
// it are there.
[[nodiscard]] int32_t DecodeWsFrameHeader(const uint8_t* bytes, size_t length, bool masked,
                                          uint64_t maxPayload, WsFrameHeader* out);

// Encodes the header of a final frame with `opcode` and `payloadLength`,
// masked with `mask` (4 bytes) or unmasked when `mask` is null, into `out`.
// Returns the header's length.
[[nodiscard]] uint32_t EncodeWsFrameHeader(uint8_t opcode, uint64_t payloadLength,
                                           const uint8_t* mask, uint8_t out[kMaxFrameHeaderBytes]);

// XORs `n` payload bytes with the masking key in place; `offset` is the
// position of data[0] in the frame's payload, so a payload can be masked in
// pieces.
void MaskWsPayload(uint8_t* data, size_t n, const uint8_t mask[kWsMaskBytes], uint64_t offset);

// Writes the Sec-WebSocket-Accept value for `key` (28 characters and a 0)
// into out: Base64 of SHA-1 of the key and the protocol's GUID. A hash
// failure aborts the process.
void ComputeAcceptValue(const char* key, char out[kAcceptValueChars + 1]);

}  // namespace orvalen
