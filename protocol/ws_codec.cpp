// WebSocket frame header codec, payload mask and accept value.
#include "protocol/ws_codec.h"

#include <cstdio>
#include <cstring>

#include "base/base64.h"
#include "base/sha1.h"

namespace orvalen {

namespace {

// Turns WebSocket frame headers into fields and back, masks payloads and derives the handshake's
// accept value. The functions keep no state: a caller of the decoder holds the bytes and calls
// again from the same start with more of them after kWsNeedMore. Masking is a separate step that
// takes the key from the header and the position within the payload.
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kAcceptInputBytes = 80;
constexpr uint8_t kLength16 = 126;  // a 16-bit length follows
constexpr uint8_t kLength64 = 127;  // a 64-bit length follows

}  // namespace

int32_t DecodeWsFrameHeader(const uint8_t* bytes, size_t length, bool masked, uint64_t maxPayload,
                            WsFrameHeader* out) {
  if (length < 2) return kWsNeedMore;
  const uint8_t b0 = bytes[0];
  const uint8_t b1 = bytes[1];
  if ((b0 & kWsReservedBits) != 0 || ((b1 & kWsMaskBit) != 0) != masked) return kWsInvalid;
  uint64_t payload = b1 & kWsLengthBits;
  size_t header = 2;
  // 126 and 127 are markers, not lengths: the bytes 82 7E 01 00 give a payload of 256 and a header
  // of 4.
  if (payload == kLength16) {
    if (length < 4) return kWsNeedMore;
    payload = (static_cast<uint64_t>(bytes[2]) << 8) | bytes[3];
    header = 4;
  } else if (payload == kLength64) {
    if (length < 10) return kWsNeedMore;
    payload = 0;
    for (int i = 2; i < 10; ++i) payload = (payload << 8) | bytes[i];
    header = 10;
  }
  const bool final = (b0 & kWsFinBit) != 0;
  const uint8_t opcode = b0 & kWsOpcodeBits;
  // Tested before the masking key is asked for, so a frame that is too long is refused without
  // waiting for those four bytes.
  if (payload > maxPayload || payload > kMaxFramePayload) return kWsInvalid;
  if ((opcode & kWsControlBit) != 0 && (!final || payload > kMaxControlPayload)) {
    return kWsInvalid;
  }
  std::memset(out->mask, 0, sizeof(out->mask));
  if (masked) {
    if (length < header + kWsMaskBytes) return kWsNeedMore;
    std::memcpy(out->mask, bytes + header, kWsMaskBytes);
    header += kWsMaskBytes;
  }
  out->opcode = opcode;
  out->final = final;
  out->payloadLength = payload;
  return static_cast<int32_t>(header);
}

uint32_t EncodeWsFrameHeader(uint8_t opcode, uint64_t payloadLength, const uint8_t* mask,
                             uint8_t out[kMaxFrameHeaderBytes]) {
  const uint8_t maskBit = mask != nullptr ? kWsMaskBit : 0;
  uint32_t n = 0;
  out[n++] = static_cast<uint8_t>(kWsFinBit | opcode);
  // 125 fits in the second byte, 126 becomes 7E 00 7E, and 65536 needs the eight-byte form.
  if (payloadLength < kLength16) {
    out[n++] = static_cast<uint8_t>(maskBit | payloadLength);
  } else if (payloadLength <= 0xFFFF) {
    out[n++] = maskBit | kLength16;
    out[n++] = static_cast<uint8_t>(payloadLength >> 8);
    out[n++] = static_cast<uint8_t>(payloadLength);
  } else {
    out[n++] = maskBit | kLength64;
    for (int shift = 56; shift >= 0; shift -= 8) {
      out[n++] = static_cast<uint8_t>(payloadLength >> shift);
    }
  }
  if (mask != nullptr) {
    std::memcpy(out + n, mask, kWsMaskBytes);
    n += kWsMaskBytes;
  }
  return n;
}

void MaskWsPayload(uint8_t* data, size_t n, const uint8_t mask[kWsMaskBytes], uint64_t offset) {
  // The key as it lines up with data[0], then eight bytes at a time.
  uint8_t key[kWsMaskBytes];
  // With offset 5, data[0] meets mask[1] and the key becomes mask bytes 1, 2, 3, 0.
  for (size_t i = 0; i < kWsMaskBytes; ++i) key[i] = mask[(offset + i) & 3];
  uint8_t key8[8];
  for (int i = 0; i < 8; ++i) key8[i] = key[i & 3];
  uint64_t k;
  std::memcpy(&k, key8, sizeof k);
  size_t i = 0;
  // Key and data are loaded the same way, so the byte order of the machine does not matter; memcpy
  // allows unaligned data.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, sizeof w);
    w ^= k;
    std::memcpy(data + i, &w, sizeof w);
  }
  // i is a multiple of 8 here, so the key still lines up.
  for (; i < n; ++i) data[i] ^= key[i & 3];
}

void ComputeAcceptValue(const char* key, char out[kAcceptValueChars + 1]) {
  char input[kAcceptInputBytes];
  const int n = std::snprintf(input, sizeof input, "%s%s", key, kWebSocketGuid);
  // A 24-character key and the 36-character GUID make 60 bytes. A longer key is cut at 79, since
  // snprintf reports the uncut length.
  const size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof input ? n : sizeof input - 1);
  uint8_t digest[kSha1Bytes];
  Sha1(input, len, digest);
  (void)Base64Encode(digest, sizeof digest, out, kAcceptValueChars + 1);
}

}  // namespace orvalen
