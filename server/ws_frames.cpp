// WebSocket handshake answer, frame reader and frame writer.
#include "server/ws_frames.h"

#include <cstring>

#include "server/connection.h"
#include "server/relay.h"

namespace orvalen {

namespace {

// Completes a message of `n` bytes: an empty one is a violation.
void DeliverMessage(Connection& c, const uint8_t* data, size_t n) {
  // A msgLen of 0 stands for "no message in progress", so an empty message could not be told from
  // none.
  if (n == 0) {
    c.closing = 1;
    return;
  }
  // The data may lie in msgBuffer, so the length is cleared only after the handler has run.
  HandleCallMessage(c, data, n);
  c.msgLen = 0;
}

// Handles one complete, unmasked frame. Returns false when the connection
// was marked closing.
bool HandleFrame(Connection& c, const WsFrameHeader& frame, uint8_t* payload, size_t len) {
  const bool fin = frame.final;
  switch (frame.opcode) {
    case kWsOpPing: {
      // The pong echoes the ping's payload. msgLen is untouched, so a ping may arrive between the
      // fragments of a message.
      uint8_t head[kMaxFrameHeaderBytes];
      QueueBytes(c, head, EncodeWsFrameHeader(kWsOpPong, len, nullptr, head));
      if (!c.closing && len > 0) QueueBytes(c, payload, len);
      return !c.closing;
    }
    case kWsOpPong:
      return true;
    case kWsOpBinary:
      // A new message may not start while fragments of another are held; the break leads to
      // closing.
      if (c.msgLen != 0) break;
      if (fin) {
        // A single-frame message is handled where it lies.
        DeliverMessage(c, payload, len);
        return !c.closing;
      }
      memcpy(c.msgBuffer, payload, len);
      c.msgLen = static_cast<int32_t>(len);
      return true;
    case kWsOpContinuation:
      if (c.msgLen == 0) break;
      // Fits because HandleFrameInput lowers the decoder's payload limit by the bytes already
      // gathered.
      memcpy(c.msgBuffer + c.msgLen, payload, len);
      c.msgLen += static_cast<int32_t>(len);
      if (fin) DeliverMessage(c, c.msgBuffer, static_cast<size_t>(c.msgLen));
      return !c.closing;
    default:
      break;
  }
  // Reached by unlisted opcodes and by fragments out of order; no close frame is queued.
  c.closing = 1;
  return false;
}

}  // namespace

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
    WsFrameHeader frame;
    // The limit shrinks with each fragment: after 1000 bytes gathered, the next frame may carry at
    // most kMaxUpMessageBytes - 1000.
    const int32_t header = DecodeWsFrameHeader(
        p, held, true, kMaxUpMessageBytes - static_cast<uint64_t>(c.msgLen), &frame);
    if (header == kWsNeedMore) return;
    if (header == kWsInvalid) {
      c.closing = 1;
      return;
    }
    const size_t len = static_cast<size_t>(frame.payloadLength);
    const size_t frameBytes = static_cast<size_t>(header) + len;
    // Nothing has been changed yet, so the header is simply decoded again after the next receive.
    // Unmasking earlier would apply the XOR twice.
    if (held < frameBytes) return;
    // Only complete frames count, control frames included; the 151st within one count closes the
    // connection.
    if (++c.framesThisSecond > kMaxFramesPerSecond) {
      c.closing = 1;
      return;
    }
    uint8_t* payload = p + header;
    MaskWsPayload(payload, len, frame.mask, 0);
    const bool open = HandleFrame(c, frame, payload, len);
    // Moved only now, because the payload was handled in place inside rxBuffer.
    memmove(c.rxBuffer, c.rxBuffer + frameBytes, held - frameBytes);
    c.rxLen = static_cast<int32_t>(held - frameBytes);
    if (!open || c.closing) return;
  }
}

void QueueCallMessage(Connection& c, uint8_t kind, uint8_t slot, const uint8_t* data, size_t n) {
  // Skipping comes before anything is queued, so the receiver never gets part of a frame.
  if (kind == kMsgVideo && static_cast<size_t>(c.txLen) > kVideoSkipTxBytes) return;
  uint8_t head[kMaxFrameHeaderBytes + kDownHeaderBytes];
  // The length covers kind and slot: 100 data bytes give a payload length of 102.
  size_t h = EncodeWsFrameHeader(kWsOpBinary, n + kDownHeaderBytes, nullptr, head);
  head[h++] = kind;
  head[h++] = slot;
  QueueBytes(c, head, h);
  if (n > 0) QueueBytes(c, data, n);
}

}  // namespace orvalen
