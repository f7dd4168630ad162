// Frame reading of the client's WebSocket on the shared codec.
#include "client/ws_reader.h"

#include <cstring>

#include "protocol/ws_codec.h"

namespace orvalen {

namespace {

// Reads one frame header. False on failure or a protocol error.
bool ReadFrameHeader(WsReader* r, const WsReaderIo& io, WsFrameHeader* frame) {
  for (uint32_t need = 2;;) {
    if (!FillReader(r, io, need)) return false;
    const int32_t header = DecodeWsFrameHeader(r->in + r->inStart, r->inEnd - r->inStart, false,
                                               kMaxFramePayload, frame);
    if (header == kWsInvalid) return false;
    if (header > 0) {
      r->inStart += static_cast<uint32_t>(header);
      return true;
    }
    ++need;  // the length field goes on
  }
}

// Copies up to `cap` payload bytes of the current frame into dst. Returns
// how many arrived before the transport failed.
uint32_t TakePayload(WsReader* r, const WsReaderIo& io, uint8_t* dst, uint32_t cap) {
  uint32_t done = 0;
  while (done < cap) {
    if (r->inEnd == r->inStart && !FillReader(r, io, 1)) return done;
    uint32_t n = r->inEnd - r->inStart;
    if (n > cap - done) n = cap - done;
    std::memcpy(dst + done, r->in + r->inStart, n);
    r->inStart += n;
    done += n;
  }
  return done;
}

}  // namespace

bool FillReader(WsReader* r, const WsReaderIo& io, uint32_t need) {
  if (r->inEnd - r->inStart >= need) return true;
  if (r->inStart > 0) {
    std::memmove(r->in, r->in + r->inStart, r->inEnd - r->inStart);
    r->inEnd -= r->inStart;
    r->inStart = 0;
  }
  while (r->inEnd < need) {
    const uint32_t got = io.read(io.context, r->in + r->inEnd, kReaderBufferBytes - r->inEnd);
    if (got == 0) return false;
    r->inEnd += got;
  }
  return true;
}

int ReadWsPiece(WsReader* r, const WsReaderIo& io, uint8_t* buf, uint32_t capacity,
                uint32_t* received, WsPiece* piece) {
  *received = 0;
  *piece = WsPiece::kOther;
  if (capacity == 0) return 0;
  while (r->frameLeft == 0) {
    // Control frames and empty fragments return nothing to the caller: a
    // peer that keeps sending them must still meet the per-piece time-out,
    // which the reads alone check only when no bytes are there.
    if (io.expired(io.context)) return 0;
    WsFrameHeader frame;
    if (!ReadFrameHeader(r, io, &frame)) return 0;
    const uint8_t opcode = frame.opcode;
    if (opcode == kWsOpPing || opcode == kWsOpPong) {
      uint8_t payload[kMaxControlPayload];
      const uint32_t n = static_cast<uint32_t>(frame.payloadLength);
      if (TakePayload(r, io, payload, n) != n) return 0;
      if (opcode == kWsOpPing && !io.sendPong(io.context, payload, n)) return 0;
      continue;
    }
    if (opcode == kWsOpText || opcode == kWsOpClose) return 1;  // kOther: the caller ends
    if (opcode == kWsOpBinary) {
      if (r->inMessage) return 0;
    } else if (opcode != kWsOpContinuation || !r->inMessage) {
      return 0;
    }
    r->inMessage = !frame.final;
    r->frameFinal = frame.final;
    r->frameLeft = frame.payloadLength;
    // An empty final frame ends the message here; an empty fragment says
    // that it goes on in the next frame.
    if (frame.payloadLength == 0 && frame.final) {
      *piece = WsPiece::kMessage;
      return 1;
    }
  }
  uint32_t want = capacity;
  if (r->frameLeft < want) want = static_cast<uint32_t>(r->frameLeft);
  const uint32_t got = TakePayload(r, io, buf, want);
  if (got != want) return 0;
  r->frameLeft -= got;
  *received = got;
  *piece = r->frameLeft == 0 && r->frameFinal ? WsPiece::kMessage : WsPiece::kFragment;
  return 1;
}

}  // namespace orvalen
