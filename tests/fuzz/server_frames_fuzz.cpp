// The frame reader with the relay behind it: the input is fed in pieces to a
// call connection of a room with two joined receivers. Byte 0 picks the
// piece size and whether the sender starts joined.
#include <cstddef>
#include <cstdint>

#include "server/ws_frames.h"
#include "tests/fuzz/server_fuzz_common.h"

using namespace orvalen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrepareServer();
  if (size == 0) return 0;
  Connection& c = fuzz::FreshConnection();
  c.room = fuzz::gFuzzRoom;
  c.slot = 0;
  if (data[0] & 0x80) {
    c.displayName[0] = 's';
    c.displayName[1] = 0;
  }
  const size_t piece = 1 + (data[0] & 0x7F) * 16;
  ++data;
  --size;
  for (size_t off = 0; off < size && !c.closing; off += piece) {
    const size_t n = size - off < piece ? size - off : piece;
    const size_t room = kRxBufferBytes - 1 - static_cast<size_t>(c.rxLen);
    const size_t take = n < room ? n : room;
    memcpy(c.rxBuffer + c.rxLen, data + off, take);
    c.rxLen += static_cast<int32_t>(take);
    c.framesThisSecond = 0;
    HandleFrameInput(c, 0);
    fuzz::CheckRecord(c);
    for (int i = 1; i <= 2; ++i) {
      fuzz::CheckRecord(gConnections[i]);
      gConnections[i].txLen = 0;  // the receivers drain everything
      gConnections[i].txOffset = 0;
    }
  }
  return 0;
}
