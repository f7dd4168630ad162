// The connection table, the server-wide settings and the send queue.
#include "server/connection.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/admin.h"
#include "server/rooms.h"

namespace orvalen {

// Owns the connection table and turns replies into bytes waiting in a record's send queue.
// QueueResponse goes through QueueFormatted for the head, and both hand their bytes to QueueBytes,
// which alone writes txBuffer here. Text that does not fit is not cut short: closing is set
// instead, and callers learn of it only from that flag. gConnections stays null until
// AllocateConnections succeeds.
Connection* gConnections = nullptr;
ServerSettings gSettings = {nullptr, false};

int64_t WallClockSeconds() { return static_cast<int64_t>(time(nullptr)); }
ClockFunction gClock = WallClockSeconds;

const char kResponseHead[] =
    "HTTP/1.1 %s\r\nConnection: close\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
    "frame-ancestors 'none'; form-action 'self'; base-uri 'none'\r\n%s\r\n";

int AllocateConnections() {
  if (gConnections != nullptr) return 1;
  gConnections = static_cast<Connection*>(calloc(kMaxConnections, sizeof(Connection)));
  return gConnections != nullptr ? 1 : 0;
}

void ResetServerState() {
  if (gConnections != nullptr) memset(gConnections, 0, kMaxConnections * sizeof(Connection));
  ResetRooms();
  ResetAdminSession();
}

void QueueBytes(Connection& c, const void* data, size_t n) {
  const size_t waiting = static_cast<size_t>(c.txLen);
  // The subtraction cannot wrap, because this test never lets an append take txLen past
  // kTxBufferBytes.
  if (n > kTxBufferBytes - waiting) {
    c.closing = 1;
    return;
  }
  if (static_cast<size_t>(c.txOffset) + waiting + n > kTxBufferBytes) {
    // With txOffset 200000, 50000 bytes waiting and n 20000, the end would be 270000, past 262144,
    // so the waiting bytes move to the front first. The ranges may overlap, hence memmove.
    memmove(c.txBuffer, c.txBuffer + c.txOffset, waiting);
    c.txOffset = 0;
  }
  if (n > 0) memcpy(c.txBuffer + c.txOffset + waiting, data, n);
  c.txLen += static_cast<int32_t>(n);
}

void QueueFormatted(Connection& c, const char* format, ...) {
  static char scratch[kFormatScratchBytes];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof scratch) {
    c.closing = 1;
    return;
  }
  QueueBytes(c, scratch, static_cast<size_t>(n));
}

void QueueResponse(Connection& c, const char* status, const char* extraHeaders, const char* body) {
  QueueFormatted(c, kResponseHead, status, extraHeaders);
  if (body != nullptr) QueueBytes(c, body, strlen(body));
  c.responseDone = 1;
  c.rxLen = 0;
}

}  // namespace orvalen
