// The request parser with routing behind it: the input arrives in pieces
// (the first byte picks the piece size) on a fresh plain connection.
#include <cstddef>
#include <cstdint>

#include "server/admin.h"
#include "server/http_request.h"
#include "tests/fuzz/server_fuzz_common.h"

using namespace orvalen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrepareServer();
  ResetAdminSession();
  Connection& c = fuzz::FreshConnection();
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  for (size_t off = 0; off < size && c.room == nullptr && !c.closing && !c.responseDone;
       off += piece) {
    const size_t n = size - off < piece ? size - off : piece;
    const size_t room = kRxBufferBytes - 1 - static_cast<size_t>(c.rxLen);
    const size_t take = n < room ? n : room;
    memcpy(c.rxBuffer + c.rxLen, data + off, take);
    c.rxLen += static_cast<int32_t>(take);
    HandleHttpInput(c);
    fuzz::CheckRecord(c);
  }
  if (c.downloadFile != kNoFile) CloseFile(c.downloadFile);
  return 0;
}
