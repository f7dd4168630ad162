// The frame reader with the relay behind it: the input is fed in pieces to a
// call connection of a room with two joined receivers. Byte 0 picks the
// piece size and whether the sender starts joined; byte 1 how much each
// receiver sends off between pieces (nothing, so its queue fills up to the
// 256 KiB overflow, or some of it, so queued bytes move and the queue
// compacts). Inputs go up to 320 KiB (server_frames_fuzz.options), enough
// for messages in the 10-byte header form and a full queue.
#include <cstddef>
#include <cstdint>

#include "server/ws_frames.h"
#include "tests/fuzz/server_fuzz_common.h"

using namespace orvalen;

namespace {

// A receiver's send of `budget` bytes from the front of its queue, as the
// loop's sending step does.
void Drain(Connection& r, size_t budget) {
  const size_t sent = budget < static_cast<size_t>(r.txLen) ? budget : static_cast<size_t>(r.txLen);
  r.txLen -= static_cast<int32_t>(sent);
  r.txOffset = r.txLen == 0 ? 0 : r.txOffset + static_cast<int32_t>(sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrepareServer();
  if (size < 2) return 0;
  Connection& c = fuzz::FreshConnection();
  c.room = fuzz::gFuzzRoom;
  c.slot = 0;
  if (data[0] & 0x80) {
    c.displayName[0] = 's';
    c.displayName[1] = 0;
  }
  const size_t piece = 1 + (data[0] & 0x7F) * 16;
  // 0: receivers never drain; 255: they drain everything; else 1 KiB steps.
  const size_t drain = data[1] == 255 ? kTxBufferBytes : static_cast<size_t>(data[1]) * 1024;
  data += 2;
  size -= 2;
  // Like recv, each piece takes only what fits behind the bytes still held;
  // the rest waits for the next piece, as it would in the socket.
  for (size_t off = 0; off < size && !c.closing;) {
    const size_t n = size - off < piece ? size - off : piece;
    const size_t room = kRxBufferBytes - 1 - static_cast<size_t>(c.rxLen);
    const size_t take = n < room ? n : room;
    if (take == 0) break;  // the reader holds a full buffer and makes no progress
    memcpy(c.rxBuffer + c.rxLen, data + off, take);
    off += take;
    c.rxLen += static_cast<int32_t>(take);
    c.framesThisSecond = 0;
    HandleFrameInput(c, 0);
    fuzz::CheckRecord(c);
    for (int i = 1; i <= 2; ++i) {
      fuzz::CheckRecord(gConnections[i]);
      Drain(gConnections[i], drain);
    }
  }
  return 0;
}
