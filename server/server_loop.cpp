// RunRoomServer: start-up and the connection loop. Each pass sweeps expired
// rooms, closes what is marked closing or idle too long, polls once with a
// one-second ceiling, reads, sends every queue that holds bytes, and accepts
// at most one connection. Connections are only ever closed at the start of a
// pass, never inside a handler.
#include "server/server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/connection.h"
#include "server/http_request.h"
#include "server/relay.h"
#include "server/rooms.h"
#include "server/server_loop.h"
#include "server/sockets.h"
#include "server/ws_frames.h"

namespace orvalen {

namespace {

constexpr size_t kMinPasswordBytes = 16;
constexpr size_t kMaxPasswordBytes = 128;
constexpr int32_t kListenBacklog = 64;
constexpr int32_t kPollTimeoutMs = 1000;
constexpr int32_t kCloseDrainReads = 4;     // reads of left-over input before a close, 64 KiB each
constexpr int64_t kRequestIdleSeconds = 8;  // plain HTTP before its response, unjoined call
constexpr int64_t kResponseIdleSeconds = 60;  // plain HTTP with its response queued
constexpr size_t kPollSetEntries = kMaxConnections + 1;
static_assert(kPollSetEntries <= kMaxPollIds, "one poll id per record and the listener");

constexpr char kConfigMessage[] = "Set ORVALEN_ADMIN (16-128 characters) and a valid port.\n";

struct PollSet {
  PollEntry entries[kPollSetEntries];   // 0 is the listener
  Connection* owners[kPollSetEntries];  // owners[i] for entries[i], i >= 1
  size_t count;
};

PollSet gPoll;

int64_t IdleLimit(const Connection& c) {
  if (c.room != nullptr) return IsJoined(c) ? kServerSilenceSeconds : kJoinLimitSeconds;
  return c.responseDone ? kResponseIdleSeconds : kRequestIdleSeconds;
}

int32_t Interest(const Connection& c) {
  const int32_t write = c.txLen > 0 ? kPollWrite : 0;
  if (c.room == nullptr && c.responseDone) return write;
  return kPollRead | write;
}

void CloseConnection(Connection& c) {
  if (IsJoined(c) && c.room->expiresAt != 0) SendLeaveNotices(c);
  // Input left unread (a heartbeat that arrived after the fault) turns the
  // close into a reset, and a reset discards what the peer has not read yet
  // of what was sent to it: read it away first, into the spent buffer.
  for (int32_t i = 0; i < kCloseDrainReads; i++) {
    if (RecvSocket(c.socket, c.rxBuffer, kRxBufferBytes - 1) <= 0) break;
  }
  CloseSocket(c.socket);
  if (c.downloadFile != kNoFile) CloseFile(c.downloadFile);
  c.downloadFile = kNoFile;
  c.inUse = 0;
  c.room = nullptr;
}

void Receive(Connection& c, int64_t now) {
  const size_t cap = kRxBufferBytes - 1 - static_cast<size_t>(c.rxLen);
  const int64_t n = RecvSocket(c.socket, c.rxBuffer + c.rxLen, cap);
  if (n == 0 || n == kIoFailed) c.closing = 1;
  if (n <= 0) return;
  if (now != c.rateSecond) {
    c.rateSecond = now;
    c.framesThisSecond = 0;
  }
  c.rxLen += static_cast<int32_t>(n);
  if (c.room == nullptr) {
    HandleHttpInput(c);
  } else {
    HandleFrameInput(c, now);
  }
}

void Send(Connection& c) {
  if (c.txLen <= 0) return;
  const int64_t n = SendSocket(c.socket, c.txBuffer + c.txOffset, static_cast<size_t>(c.txLen));
  if (n == 0 || n == kIoFailed) c.closing = 1;
  if (n <= 0) return;
  c.txLen -= static_cast<int32_t>(n);
  if (c.txLen > 0) {
    c.txOffset += static_cast<int32_t>(n);
    return;
  }
  c.txOffset = 0;
  if (c.downloadFile != kNoFile) {
    c.txLen = static_cast<int32_t>(ReadFileBytes(c.downloadFile, c.txBuffer, kTxBufferBytes));
    if (c.txLen == 0 && c.responseDone) c.closing = 1;
  } else if (c.responseDone) {
    c.closing = 1;
  }
}

void AcceptOne(SocketHandle listener, int64_t now) {
  const SocketHandle s = AcceptSocket(listener);
  if (s == kNoSocket) return;
  Connection* free = nullptr;
  for (int32_t i = 0; i < kMaxConnections && free == nullptr; ++i) {
    if (!gConnections[i].inUse) free = &gConnections[i];
  }
  if (free == nullptr) {
    CloseSocket(s);
    return;
  }
  PrepareAccepted(s);
  Connection& c = *free;
  c.socket = s;
  c.inUse = 1;
  c.closing = 0;
  c.responseDone = 0;
  c.slot = 0;
  c.rxLen = 0;
  c.txLen = 0;
  c.txOffset = 0;
  c.msgLen = 0;
  c.framesThisSecond = 0;
  c.headScanned = 0;
  c.lastActive = now;
  c.rateSecond = 0;
  c.room = nullptr;
  c.displayName[0] = 0;
  c.downloadFile = kNoFile;
}

}  // namespace

int RunServerPass(SocketHandle listener) {
  PollSet& ps = gPoll;
  int64_t now = NowSeconds();
  SweepExpiredRooms(now);
  // Closing comes before any interest is set: a leave notice that a close
  // queues for a member earlier in the table then already asks for write
  // readiness in this pass's poll instead of waiting out the tick.
  for (int32_t i = 0; i < kMaxConnections; ++i) {
    Connection& c = gConnections[i];
    if (c.inUse && (c.closing || now - c.lastActive > IdleLimit(c))) CloseConnection(c);
  }
  ps.entries[0] = {listener, kListenerPollId, kPollRead, 0};
  ps.count = 1;
  for (int32_t i = 0; i < kMaxConnections; ++i) {
    Connection& c = gConnections[i];
    if (!c.inUse) continue;
    ps.entries[ps.count] = {c.socket, i + 1, Interest(c), 0};
    ps.owners[ps.count] = &c;
    ++ps.count;
  }
  const int64_t polled = PollSockets(ps.entries, ps.count, kPollTimeoutMs);
  if (polled == kIoWouldBlock) return 1;
  if (polled < 0) return 0;
  now = NowSeconds();
  for (size_t i = 1; i < ps.count; ++i) {
    Connection& c = *ps.owners[i];
    const int32_t events = ps.entries[i].events;
    if (events == 0 || c.closing) continue;
    if (events & kPollFault) {
      c.closing = 1;
      continue;
    }
    if (events & kPollRead) Receive(c, now);
  }
  // Everything queued up to here, by this pass's reads or by the closes
  // above, goes out now rather than after the next poll. A queue that asked
  // for write readiness and did not get it has a full socket: it waits.
  for (size_t i = 1; i < ps.count; ++i) {
    Connection& c = *ps.owners[i];
    const PollEntry& e = ps.entries[i];
    if (c.closing || c.txLen == 0) continue;
    if ((e.interest & kPollWrite) && !(e.events & kPollWrite)) continue;
    Send(c);
  }
  if (ps.entries[0].events & kPollRead) AcceptOne(listener, now);
  return 1;
}

int RunRoomServer(int32_t port, bool publicMode) {
  const char* password = getenv("ORVALEN_ADMIN");
  gSettings.publicMode = publicMode;
  const size_t length = password != nullptr ? strlen(password) : 0;
  if (password == nullptr || length < kMinPasswordBytes || length > kMaxPasswordBytes || port < 1 ||
      port > 65535) {
    fputs(kConfigMessage, stderr);
    return kServerStartFailed;
  }
  gSettings.adminPassword = password;
  if (!StartSockets()) return kServerStartFailed;
  SocketHandle listener = kNoSocket;
  if (OpenListener(port, publicMode, kListenBacklog, &listener) != kListenOk) {
    return kServerStartFailed;
  }
  if (!AllocateConnections()) return kServerStartFailed;
  // The platform hash sets up its library state on first use: do it now, so
  // that serving never allocates on its behalf.
  char warmUp[kAcceptValueChars + 1];
  ComputeAcceptValue("dGhlIHNhbXBsZSBub25jZQ==", warmUp);
  while (RunServerPass(listener)) {
  }
  return kServerPollFailed;
}

}  // namespace orvalen
