// The client's WebSocket (RFC 6455) over POSIX sockets, with OpenSSL for
// the public host: certificate and host-name verification against the
// system trust store, SNI, TLS 1.2 or later. This file resolves, connects,
// runs TLS and moves bytes; the upgrade text is client/ws_upgrade.cpp, the
// frame reading client/ws_reader.cpp, the framing protocol/ws_codec.cpp.
//
// Threads: the network thread receives while the sender thread sends and
// shuts down. The socket is non-blocking after connecting; a read waits in
// one poll that also watches the shutdown's eventfd, a write in polls of a
// short slice, so a shutdown is noticed at once or within one slice. With
// TLS one mutex (sslLock) is held only around each SSL_* call, because an
// SSL object must never see SSL_read and SSL_write at once; the waits
// happen outside it. sendLock keeps whole frames of the two senders (the
// sender thread's messages, the network thread's pongs) apart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "base/base64.h"
#include "base/random.h"
#include "base/thread_name.h"
#include "base/ticks.h"
#include "client/transport.h"
#include "client/ws_reader.h"
#include "client/ws_upgrade.h"
#include "protocol/ws_codec.h"

namespace orvalen {

namespace {

constexpr int kPollSliceMs = 50;           // longest single wait of a write
constexpr uint32_t kScratchBytes = 65536;  // masked payload per write
constexpr int kHostBytes = 256;
constexpr uint32_t kNextAddressAfterMs = 250;  // head start of each address of a host
constexpr int kMaxConnectAttempts = 8;         // addresses tried at the same time

}  // namespace

struct WsConnection {
  int fd;
  int wakeFd;        // eventfd, readable once WsShutdown ran: ends every wait at once
  SSL_CTX* context;  // TLS only
  SSL* ssl;          // TLS only
  std::mutex sslLock;
  std::mutex sendLock;
  std::atomic<int32_t> shutDown;                          // 1 after WsShutdown: every wait ends
  uint8_t scratch[kMaxFrameHeaderBytes + kScratchBytes];  // under sendLock: header + masked payload
  WsReader reader;                                        // network thread only
  uint32_t readDeadline;  // network thread: the tick the current receive ends at
  bool drained;           // network thread: the last read emptied the socket
};

namespace {

uint32_t Remaining(uint32_t deadline) {
  const int32_t left = static_cast<int32_t>(deadline - TickCount32());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// Waits for `events` until the deadline, or until WsShutdown wakes it: no
// timer runs while the connection is quiet. Returns false when the
// deadline has passed or the connection was shut down.
bool WaitReady(WsConnection* ws, short events, uint32_t deadline) {
  if (ws->shutDown.load() != 0) return false;
  const uint32_t left = Remaining(deadline);
  if (left == 0) return false;
  pollfd p[2] = {{ws->fd, events, 0}, {ws->wakeFd, POLLIN, 0}};
  const int r = poll(p, 2, static_cast<int>(left));
  if (ws->shutDown.load() != 0) return false;
  return r >= 0 || errno == EINTR;
}

// Reads what is there, up to cap bytes. Returns the count, or 0 on end of
// stream, error, time-out or shutdown. A read that came back short left
// the socket empty (with TLS: and OpenSSL holds nothing read ahead), so the
// next one waits first instead of asking the kernel for bytes that are not
// there (one system call per arrival, not two).
uint32_t ReadSome(WsConnection* ws, uint8_t* buf, uint32_t cap, uint32_t deadline) {
  if (ws->drained) {
    ws->drained = false;
    (void)WaitReady(ws, POLLIN, deadline);  // the loop below sees shutdown and time-out
  }
  for (;;) {
    if (ws->shutDown.load() != 0) return 0;
    short wanted = POLLIN;
    if (ws->ssl != nullptr) {
      int n = 0;
      int error = SSL_ERROR_NONE;
      bool pending = false;
      {
        std::lock_guard<std::mutex> hold(ws->sslLock);
        ERR_clear_error();
        n = SSL_read(ws->ssl, buf, static_cast<int>(cap));
        if (n <= 0) error = SSL_get_error(ws->ssl, n);
        if (n > 0) pending = SSL_has_pending(ws->ssl) == 1;
      }
      if (n > 0) {
        ws->drained = static_cast<uint32_t>(n) < cap && !pending;
        return static_cast<uint32_t>(n);
      }
      if (error == SSL_ERROR_WANT_WRITE) {
        wanted = POLLOUT;
      } else if (error != SSL_ERROR_WANT_READ) {
        return 0;
      }
    } else {
      const ssize_t n = recv(ws->fd, buf, cap, 0);
      if (n > 0) {
        ws->drained = static_cast<uint32_t>(n) < cap;
        return static_cast<uint32_t>(n);
      }
      if (n == 0) return 0;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 0;
    }
    if (!WaitReady(ws, wanted, deadline)) return 0;
  }
}

// Writes all bytes. Returns false on error or time-out. Callers check
// shutDown first, except for the close frame itself.
bool WriteAll(WsConnection* ws, const uint8_t* data, uint32_t length, uint32_t deadline) {
  while (length > 0) {
    short wanted = POLLOUT;
    uint32_t written = 0;
    if (ws->ssl != nullptr) {
      int n = 0;
      int error = SSL_ERROR_NONE;
      {
        std::lock_guard<std::mutex> hold(ws->sslLock);
        ERR_clear_error();
        n = SSL_write(ws->ssl, data, static_cast<int>(length));
        if (n <= 0) error = SSL_get_error(ws->ssl, n);
      }
      if (n > 0) {
        written = static_cast<uint32_t>(n);
      } else if (error == SSL_ERROR_WANT_READ) {
        wanted = POLLIN;
      } else if (error != SSL_ERROR_WANT_WRITE) {
        return false;
      }
    } else {
      const ssize_t n = send(ws->fd, data, length, MSG_NOSIGNAL);
      if (n > 0) {
        written = static_cast<uint32_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return false;
      }
    }
    data += written;
    length -= written;
    if (length == 0) return true;
    if (written == 0) {
      if (Remaining(deadline) == 0) return false;
      pollfd p{ws->fd, wanted, 0};
      (void)poll(&p, 1, kPollSliceMs);
    }
  }
  return true;
}

// Sends one masked frame with a fresh key. Caller holds sendLock.
bool SendFrame(WsConnection* ws, uint8_t opcode, const uint8_t* payload, uint32_t length) {
  const uint32_t deadline = TickCount32() + kSendTimeoutMs;
  uint8_t key[kWsMaskBytes];
  SecureRandomBytes(key, sizeof(key));
  uint8_t* h = ws->scratch;
  uint32_t n = EncodeWsFrameHeader(opcode, length, key, h);
  // Header and masked payload go out in chunks of the scratch buffer.
  uint32_t done = 0;
  do {
    uint32_t chunk = length - done;
    if (chunk > kScratchBytes) chunk = kScratchBytes;
    if (chunk > 0) std::memcpy(h + n, payload + done, chunk);
    MaskWsPayload(h + n, chunk, key, done);
    if (!WriteAll(ws, h, n + chunk, deadline)) return false;
    done += chunk;
    n = 0;
  } while (done < length);
  return true;
}

// The reader's side of the socket (client/ws_reader.h).
uint32_t ReaderRead(void* context, uint8_t* dst, uint32_t capacity) {
  WsConnection* ws = static_cast<WsConnection*>(context);
  return ReadSome(ws, dst, capacity, ws->readDeadline);
}

bool ReaderPong(void* context, const uint8_t* payload, uint32_t length) {
  WsConnection* ws = static_cast<WsConnection*>(context);
  std::lock_guard<std::mutex> hold(ws->sendLock);
  return ws->shutDown.load() != 0 || SendFrame(ws, kWsOpPong, payload, length);
}

bool ReaderExpired(void* context) {
  return Remaining(static_cast<WsConnection*>(context)->readDeadline) == 0;
}

WsReaderIo ReaderIo(WsConnection* ws) { return {ws, ReaderRead, ReaderPong, ReaderExpired}; }

// --- Opening ---------------------------------------------------------------

void IgnoreSigpipeOnce() {
  static std::once_flag once;
  // TLS writes go through write(2), which would raise SIGPIPE on a
  // connection the peer has closed; the client handles the error instead.
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// One name look-up on a thread of its own, shared by the waiting caller and
// the resolver thread; whichever lets go last frees it. A caller that gives
// up at the time-out leaves the thread to finish and clean up alone.
struct ResolveJob {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  char host[kHostBytes] = {};
  char port[8] = {};
  addrinfo* result = nullptr;  // owned by the job until the caller takes it
  ~ResolveJob() {
    if (result != nullptr) freeaddrinfo(result);
  }
};

// Resolves `host` within the resolve time-out. Caller frees with
// freeaddrinfo; null when the name does not resolve in time.
addrinfo* Resolve(const char* host, const char* port) {
  std::shared_ptr<ResolveJob> job;
  try {
    job = std::make_shared<ResolveJob>();
    std::snprintf(job->host, sizeof(job->host), "%s", host);
    std::snprintf(job->port, sizeof(job->port), "%s", port);
    std::thread([job] {
      NameCurrentThread("orv-resolve");
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* list = nullptr;
      if (getaddrinfo(job->host, job->port, &hints, &list) != 0) list = nullptr;
      std::lock_guard<std::mutex> hold(job->lock);
      job->result = list;
      job->done = true;
      job->finished.notify_one();
    }).detach();
  } catch (const std::exception&) {
    return nullptr;
  }
  std::unique_lock<std::mutex> wait(job->lock);
  if (!job->finished.wait_for(wait, std::chrono::milliseconds(kResolveTimeoutMs),
                              [&] { return job->done; })) {
    return nullptr;
  }
  addrinfo* list = job->result;
  job->result = nullptr;
  return list;
}

// A connect under way on a new non-blocking socket, or -1 when it failed
// at once (no route, no such family).
int StartConnect(const addrinfo* address) {
  const int fd = socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connects to the first of `list` that answers, within one deadline. The
// next address gets its own attempt once those under way have had
// kNextAddressAfterMs without an answer (at once when one fails), so an
// address whose packets vanish (a broken IPv6 route) cannot use up the
// deadline of the others; attempts under way go on meanwhile. Returns the
// winning socket (the others are closed) or -1.
int ConnectFirstOf(const addrinfo* list, uint32_t deadline) {
  pollfd tries[kMaxConnectAttempts];
  int count = 0;
  const addrinfo* next = list;
  uint32_t nextAt = TickCount32();
  int winner = -1;
  while (winner < 0 && Remaining(deadline) > 0) {
    const bool due = static_cast<int32_t>(TickCount32() - nextAt) >= 0;
    if (next != nullptr && count < kMaxConnectAttempts && (due || count == 0)) {
      const int fd = StartConnect(next);
      next = next->ai_next;
      if (fd >= 0) {
        tries[count++] = {fd, POLLOUT, 0};
        nextAt = TickCount32() + kNextAddressAfterMs;
      } else {
        nextAt = TickCount32();  // failed at once: the next address now
      }
      continue;
    }
    if (count == 0) break;  // nothing under way and nothing left to try
    uint32_t wait = Remaining(deadline);
    if (next != nullptr && count < kMaxConnectAttempts) {
      const int32_t untilNext = static_cast<int32_t>(nextAt - TickCount32());
      wait = untilNext <= 0 ? 0 : std::min(wait, static_cast<uint32_t>(untilNext));
    }
    const int r = poll(tries, static_cast<nfds_t>(count), static_cast<int>(wait));
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; r > 0 && i < count && winner < 0;) {
      if (tries[i].revents == 0) {
        ++i;
        continue;
      }
      int error = 0;
      socklen_t size = sizeof(error);
      const bool connected =
          getsockopt(tries[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      if (connected) {
        winner = tries[i].fd;
      } else {
        close(tries[i].fd);
        nextAt = TickCount32();  // a refusal lets the next address start now
      }
      tries[i] = tries[--count];
    }
  }
  for (int i = 0; i < count; ++i) close(tries[i].fd);
  if (winner >= 0) {
    const int one = 1;
    (void)setsockopt(winner, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  return winner;
}

int ConnectLoopback(int32_t port) {
  if (port <= 0 || port > 65535) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addrinfo only{};
  only.ai_family = AF_INET;
  only.ai_addr = reinterpret_cast<sockaddr*>(&a);
  only.ai_addrlen = sizeof(a);
  return ConnectFirstOf(&only, TickCount32() + kConnectTimeoutMs);
}

int ConnectPublic() {
  char port[8];
  std::snprintf(port, sizeof(port), "%u", static_cast<unsigned>(kPublicHostPort));
  addrinfo* list = Resolve(kPublicHostName, port);
  if (list == nullptr) return -1;
  const int fd = ConnectFirstOf(list, TickCount32() + kConnectTimeoutMs);
  freeaddrinfo(list);
  return fd;
}

// TLS handshake with verification. False when it fails or does not verify.
bool StartTls(WsConnection* ws) {
  ws->context = SSL_CTX_new(TLS_client_method());
  if (ws->context == nullptr) return false;
  if (SSL_CTX_set_min_proto_version(ws->context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(ws->context) != 1) {
    return false;
  }
  SSL_CTX_set_verify(ws->context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_mode(ws->context, SSL_MODE_ENABLE_PARTIAL_WRITE);
  // Read what the socket holds in one read instead of a record header and
  // then its body; what is read ahead is decrypted by the next SSL_read,
  // which ReadSome always tries before it waits.
  SSL_CTX_set_read_ahead(ws->context, 1);
  ws->ssl = SSL_new(ws->context);
  if (ws->ssl == nullptr) return false;
  if (SSL_set_fd(ws->ssl, ws->fd) != 1 || SSL_set_tlsext_host_name(ws->ssl, kPublicHostName) != 1 ||
      SSL_set1_host(ws->ssl, kPublicHostName) != 1) {
    return false;
  }
  const uint32_t deadline = TickCount32() + kConnectTimeoutMs;
  for (;;) {
    ERR_clear_error();
    const int r = SSL_connect(ws->ssl);
    if (r == 1) return SSL_get_verify_result(ws->ssl) == X509_V_OK;
    const int error = SSL_get_error(ws->ssl, r);
    short wanted = 0;
    if (error == SSL_ERROR_WANT_READ) wanted = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) wanted = POLLOUT;
    if (wanted == 0 || !WaitReady(ws, wanted, deadline)) return false;
  }
}

}  // namespace

WsConnection* WsOpen(int32_t serverPort, const char16_t* authHeader, int32_t* status) {
  *status = 0;
  IgnoreSigpipeOnce();
  WsConnection* ws = new (std::nothrow) WsConnection{};
  if (ws == nullptr) return nullptr;
  ws->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ws->fd = ws->wakeFd >= 0 ? (serverPort == 0 ? ConnectPublic() : ConnectLoopback(serverPort)) : -1;
  bool ok = ws->fd >= 0 && (serverPort != 0 || StartTls(ws));

  uint8_t keyBytes[16];
  SecureRandomBytes(keyBytes, sizeof(keyBytes));
  char wsKey[32];
  (void)Base64Encode(keyBytes, sizeof(keyBytes), wsKey, sizeof(wsKey));
  char hostField[kHostBytes + 8];
  if (serverPort == 0) {
    std::snprintf(hostField, sizeof(hostField), "%s", kPublicHostName);
  } else {
    std::snprintf(hostField, sizeof(hostField), "127.0.0.1:%d", static_cast<int>(serverPort));
  }
  char request[kUpgradeRequestBytes];
  const uint32_t requestBytes =
      ok ? FormatUpgradeRequest(authHeader, hostField, wsKey, request) : 0;
  ok = requestBytes > 0 && WriteAll(ws, reinterpret_cast<const uint8_t*>(request), requestBytes,
                                    TickCount32() + kSendTimeoutMs);
  if (ok) {
    bool upgraded = false;
    ws->readDeadline = TickCount32() + kReceiveTimeoutMs;
    *status = ReadUpgradeAnswer(&ws->reader, ReaderIo(ws), wsKey, &upgraded);
    if (*status == 101 && upgraded) return ws;
    if (*status == 101) *status = 0;  // a 101 that is no WebSocket
  }
  WsClose(ws);
  return nullptr;
}

int WsSendMessage(WsConnection* ws, const uint8_t* data, uint32_t length) {
  if (ws == nullptr || ws->shutDown.load() != 0) return 0;
  std::lock_guard<std::mutex> hold(ws->sendLock);
  return SendFrame(ws, kWsOpBinary, data, length) ? 1 : 0;
}

int WsReceive(WsConnection* ws, uint8_t* buf, uint32_t capacity, uint32_t* received,
              WsPiece* piece) {
  *received = 0;
  *piece = WsPiece::kOther;
  if (ws == nullptr) return 0;
  ws->readDeadline = TickCount32() + kReceiveTimeoutMs;
  return ReadWsPiece(&ws->reader, ReaderIo(ws), buf, capacity, received, piece);
}

void WsShutdown(WsConnection* ws) {
  if (ws == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(ws->sendLock);
    if (ws->shutDown.load() == 0) {
      const uint8_t status[2] = {static_cast<uint8_t>(kCloseStatusNormal >> 8),
                                 static_cast<uint8_t>(kCloseStatusNormal & 0xFF)};
      (void)SendFrame(ws, kWsOpClose, status, sizeof(status));
    }
    ws->shutDown.store(1);
  }
  // The close has left; the end of our stream follows it, and the receive
  // in progress ends at once (the wake stays readable for every later wait).
  (void)eventfd_write(ws->wakeFd, 1);
  (void)shutdown(ws->fd, SHUT_WR);
}

void WsClose(WsConnection* ws) {
  if (ws == nullptr) return;
  if (ws->ssl != nullptr) SSL_free(ws->ssl);
  if (ws->context != nullptr) SSL_CTX_free(ws->context);
  if (ws->fd >= 0) close(ws->fd);
  if (ws->wakeFd >= 0) close(ws->wakeFd);
  delete ws;
}

}  // namespace orvalen
