// WebSocket handshake answer, frame reader and frame writer.
#include "server/ws_frames.h"

#include <cstdio>
#include <cstring>

#include "base/base64.h"
#include "base/sha1.h"
#include "server/connection.h"
#include "server/relay.h"

namespace orvalen {

namespace {

constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kAcceptInputBytes = 80;

constexpr uint8_t kFin = 0x80;
constexpr uint8_t kReservedBits = 0x70;
constexpr uint8_t kMaskBit = 0x80;
constexpr uint8_t kControlBit = 0x08;
constexpr uint8_t kOpContinuation = 0;
constexpr uint8_t kOpBinary = 2;
constexpr uint8_t kOpPing = 9;
constexpr uint8_t kOpPong = 10;
constexpr uint8_t kPongByte0 = 0x8A;
constexpr uint8_t kBinaryByte0 = 0x82;

// XORs the payload with the 4-byte masking key, eight bytes at a time.
void Unmask(uint8_t* payload, size_t len, const uint8_t* key) {
  uint8_t key8[8];
  for (int i = 0; i < 8; ++i) key8[i] = key[i & 3];
  uint64_t k;
  memcpy(&k, key8, sizeof k);
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, payload + i, sizeof w);
    w ^= k;
    memcpy(payload + i, &w, sizeof w);
  }
  for (; i < len; ++i) payload[i] ^= key[i & 3];
}

// Completes a message of `n` bytes: an empty one is a violation.
void DeliverMessage(Connection& c, const uint8_t* data, size_t n) {
  if (n == 0) {
    c.closing = 1;
    return;
  }
  HandleCallMessage(c, data, n);
  c.msgLen = 0;
}

// Handles one complete, unmasked frame. Returns false when the connection
// was marked closing.
bool HandleFrame(Connection& c, uint8_t byte0, uint8_t* payload, size_t len) {
  const uint8_t opcode = byte0 & 0x0F;
  const bool fin = (byte0 & kFin) != 0;
  switch (opcode) {
    case kOpPing: {
      const uint8_t head[2] = {kPongByte0, static_cast<uint8_t>(len)};
      QueueBytes(c, head, sizeof head);
      if (!c.closing && len > 0) QueueBytes(c, payload, len);
      return !c.closing;
    }
    case kOpPong:
      return true;
    case kOpBinary:
      if (c.msgLen != 0) break;
      if (fin) {
        // A single-frame message is handled where it lies.
        DeliverMessage(c, payload, len);
        return !c.closing;
      }
      memcpy(c.msgBuffer, payload, len);
      c.msgLen = static_cast<int32_t>(len);
      return true;
    case kOpContinuation:
      if (c.msgLen == 0) break;
      memcpy(c.msgBuffer + c.msgLen, payload, len);
      c.msgLen += static_cast<int32_t>(len);
      if (fin) DeliverMessage(c, c.msgBuffer, static_cast<size_t>(c.msgLen));
      return !c.closing;
    default:
      break;
  }
  c.closing = 1;
  return false;
}

}  // namespace

void ComputeAcceptValue(const char* key, char out[kAcceptValueChars + 1]) {
  char input[kAcceptInputBytes];
  const int n = snprintf(input, sizeof input, "%s%s", key, kWebSocketGuid);
  const size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof input ? n : sizeof input - 1);
  uint8_t digest[kSha1Bytes];
  Sha1(input, len, digest);
  (void)Base64Encode(digest, sizeof digest, out, kAcceptValueChars + 1);
}

void QueueHandshakeAnswer(Connection& c, const char* key) {
  char accept[kAcceptValueChars + 1];
  ComputeAcceptValue(key, accept);
  QueueFormatted(c,
                 "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: "
                 "websocket\r\nSec-WebSocket-Accept: %s\r\n\r\n",
                 accept);
}

void HandleFrameInput(Connection& c, int64_t now) {
  if (IsJoined(c)) c.lastActive = now;
  if (c.closing) return;
  while (c.rxLen >= 2) {
    uint8_t* p = c.rxBuffer;
    const size_t held = static_cast<size_t>(c.rxLen);
    if ((p[0] & kReservedBits) != 0 || (p[1] & kMaskBit) == 0) {
      c.closing = 1;
      return;
    }
    uint64_t len = p[1] & 0x7F;
    size_t header = 2;
    if (len == 126) {
      if (held < 4) return;
      len = (static_cast<uint64_t>(p[2]) << 8) | p[3];
      header = 4;
    } else if (len == 127) {
      if (held < 10) return;
      len = 0;
      for (int i = 2; i < 10; ++i) len = (len << 8) | p[i];
      header = 10;
    }
    if (len > kMaxUpMessageBytes - static_cast<uint64_t>(c.msgLen)) {
      c.closing = 1;
      return;
    }
    if ((p[0] & kControlBit) != 0 && ((p[0] & kFin) == 0 || len > kMaxControlPayload)) {
      c.closing = 1;
      return;
    }
    const size_t frameBytes = header + 4 + static_cast<size_t>(len);
    if (held < frameBytes) return;
    if (++c.framesThisSecond > kMaxFramesPerSecond) {
      c.closing = 1;
      return;
    }
    uint8_t* payload = p + header + 4;
    Unmask(payload, static_cast<size_t>(len), p + header);
    const bool open = HandleFrame(c, p[0], payload, static_cast<size_t>(len));
    memmove(c.rxBuffer, c.rxBuffer + frameBytes, held - frameBytes);
    c.rxLen = static_cast<int32_t>(held - frameBytes);
    if (!open || c.closing) return;
  }
}

void QueueCallMessage(Connection& c, uint8_t kind, uint8_t slot, const uint8_t* data, size_t n) {
  if (kind == kMsgVideo && static_cast<size_t>(c.txLen) > kVideoSkipTxBytes) return;
  uint8_t head[12];
  size_t h = 0;
  const uint64_t len = static_cast<uint64_t>(n) + kDownHeaderBytes;
  head[h++] = kBinaryByte0;
  if (len <= 125) {
    head[h++] = static_cast<uint8_t>(len);
  } else if (len <= 65535) {
    head[h++] = 126;
    head[h++] = static_cast<uint8_t>(len >> 8);
    head[h++] = static_cast<uint8_t>(len);
  } else {
    head[h++] = 127;
    for (int shift = 56; shift >= 0; shift -= 8) head[h++] = static_cast<uint8_t>(len >> shift);
  }
  head[h++] = kind;
  head[h++] = slot;
  QueueBytes(c, head, h);
  if (n > 0) QueueBytes(c, data, n);
}

}  // namespace orvalen
