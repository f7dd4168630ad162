// The client's WebSocket (RFC 6455) over POSIX sockets, with OpenSSL for
// the public host: certificate and host-name verification against the
// system trust store, SNI, TLS 1.2 or later.
//
// Threads: the network thread receives while the sender thread sends and
// shuts down. The socket is non-blocking after connecting; every wait is a
// poll with a short slice, so a shutdown is noticed within one slice. With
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
#include <sys/socket.h>
#include <unistd.h>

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
#include "base/sha1.h"
#include "base/ticks.h"
#include "client/transport.h"

namespace orvalen {

namespace {

constexpr int kPollSliceMs = 50;            // longest single wait
constexpr uint32_t kInBufferBytes = 16384;  // raw bytes from the socket
constexpr uint32_t kScratchBytes = 65536;   // masked payload per write
constexpr uint32_t kMaxHeadBytes = 4096;    // upgrade answer head
constexpr uint32_t kRequestBytes = 1024;
constexpr int kHostBytes = 256;
constexpr int kMaxControlPayload = 125;
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

enum : uint8_t {
  kOpContinuation = 0x0,
  kOpText = 0x1,
  kOpBinary = 0x2,
  kOpClose = 0x8,
  kOpPing = 0x9,
  kOpPong = 0xA,
};

}  // namespace

struct WsConnection {
  int fd;
  SSL_CTX* context;  // TLS only
  SSL* ssl;          // TLS only
  std::mutex sslLock;
  std::mutex sendLock;
  std::atomic<int32_t> shutDown;        // 1 after WsShutdown: every wait ends
  uint8_t scratch[14 + kScratchBytes];  // under sendLock: header + masked payload
  // Receive state, network thread only.
  uint8_t in[kInBufferBytes];
  uint32_t inStart;
  uint32_t inEnd;
  uint64_t frameLeft;  // payload bytes of the current data frame still to come
  bool frameFinal;     // the current data frame ends its message
  bool inMessage;      // a binary message is under way (continuations allowed)
};

namespace {

uint32_t Remaining(uint32_t deadline) {
  const int32_t left = static_cast<int32_t>(deadline - TickCount32());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// Waits up to one slice for `events`. Returns false when the deadline has
// passed or the connection was shut down.
bool WaitSlice(WsConnection* ws, short events, uint32_t deadline) {
  if (ws->shutDown.load() != 0) return false;
  const uint32_t left = Remaining(deadline);
  if (left == 0) return false;
  pollfd p{ws->fd, events, 0};
  const int slice =
      left < static_cast<uint32_t>(kPollSliceMs) ? static_cast<int>(left) : kPollSliceMs;
  const int r = poll(&p, 1, slice);
  return r >= 0 || errno == EINTR;
}

// Reads what is there, up to cap bytes. Returns the count, or 0 on end of
// stream, error, time-out or shutdown.
uint32_t ReadSome(WsConnection* ws, uint8_t* buf, uint32_t cap, uint32_t deadline) {
  for (;;) {
    if (ws->shutDown.load() != 0) return 0;
    short wanted = POLLIN;
    if (ws->ssl != nullptr) {
      int n = 0;
      int error = SSL_ERROR_NONE;
      {
        std::lock_guard<std::mutex> hold(ws->sslLock);
        ERR_clear_error();
        n = SSL_read(ws->ssl, buf, static_cast<int>(cap));
        if (n <= 0) error = SSL_get_error(ws->ssl, n);
      }
      if (n > 0) return static_cast<uint32_t>(n);
      if (error == SSL_ERROR_WANT_WRITE) {
        wanted = POLLOUT;
      } else if (error != SSL_ERROR_WANT_READ) {
        return 0;
      }
    } else {
      const ssize_t n = recv(ws->fd, buf, cap, 0);
      if (n > 0) return static_cast<uint32_t>(n);
      if (n == 0) return 0;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 0;
    }
    if (!WaitSlice(ws, wanted, deadline)) return 0;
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
  uint8_t* h = ws->scratch;
  uint32_t n = 0;
  h[n++] = static_cast<uint8_t>(0x80 | opcode);
  if (length < 126) {
    h[n++] = static_cast<uint8_t>(0x80 | length);
  } else if (length <= 0xFFFF) {
    h[n++] = 0x80 | 126;
    h[n++] = static_cast<uint8_t>(length >> 8);
    h[n++] = static_cast<uint8_t>(length);
  } else {
    h[n++] = 0x80 | 127;
    for (int shift = 56; shift >= 0; shift -= 8) {
      h[n++] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> shift);
    }
  }
  uint8_t key[4];
  SecureRandomBytes(key, sizeof(key));
  std::memcpy(h + n, key, sizeof(key));
  n += sizeof(key);
  // Header and masked payload go out in chunks of the scratch buffer.
  uint32_t done = 0;
  do {
    uint32_t chunk = length - done;
    if (chunk > kScratchBytes) chunk = kScratchBytes;
    for (uint32_t i = 0; i < chunk; ++i) {
      h[n + i] = static_cast<uint8_t>(payload[done + i] ^ key[(done + i) & 3]);
    }
    if (!WriteAll(ws, h, n + chunk, deadline)) return false;
    done += chunk;
    n = 0;
  } while (done < length);
  return true;
}

// Fills ws->in with at least `need` buffered bytes. False on failure.
bool Buffer(WsConnection* ws, uint32_t need, uint32_t deadline) {
  if (ws->inEnd - ws->inStart >= need) return true;
  if (ws->inStart > 0) {
    std::memmove(ws->in, ws->in + ws->inStart, ws->inEnd - ws->inStart);
    ws->inEnd -= ws->inStart;
    ws->inStart = 0;
  }
  while (ws->inEnd < need) {
    const uint32_t got = ReadSome(ws, ws->in + ws->inEnd, kInBufferBytes - ws->inEnd, deadline);
    if (got == 0) return false;
    ws->inEnd += got;
  }
  return true;
}

// Reads one frame header. Returns false on failure or a protocol error
// (masked server frame, reserved bits, bad control frame).
bool ReadFrameHeader(WsConnection* ws, uint8_t* opcode, bool* final, uint64_t* length,
                     uint32_t deadline) {
  if (!Buffer(ws, 2, deadline)) return false;
  const uint8_t b0 = ws->in[ws->inStart];
  const uint8_t b1 = ws->in[ws->inStart + 1];
  if ((b0 & 0x70) != 0 || (b1 & 0x80) != 0) return false;
  *final = (b0 & 0x80) != 0;
  *opcode = b0 & 0x0F;
  uint32_t headBytes = 2;
  uint64_t len = b1 & 0x7F;
  if (len == 126) headBytes = 4;
  if (len == 127) headBytes = 10;
  if (!Buffer(ws, headBytes, deadline)) return false;
  const uint8_t* p = ws->in + ws->inStart;
  if (len == 126) len = (static_cast<uint64_t>(p[2]) << 8) | p[3];
  if (len == 127) {
    len = 0;
    for (int i = 2; i < 10; ++i) len = (len << 8) | p[i];
    if (len >> 63 != 0) return false;
  }
  ws->inStart += headBytes;
  *length = len;
  if ((*opcode & 0x08) != 0 && (!*final || len > kMaxControlPayload)) return false;
  return true;
}

// Copies up to `cap` payload bytes of the current frame into dst.
uint32_t TakePayload(WsConnection* ws, uint8_t* dst, uint32_t cap, uint32_t deadline) {
  uint32_t done = 0;
  while (done < cap) {
    if (ws->inEnd == ws->inStart && !Buffer(ws, 1, deadline)) return done;
    uint32_t n = ws->inEnd - ws->inStart;
    if (n > cap - done) n = cap - done;
    std::memcpy(dst + done, ws->in + ws->inStart, n);
    ws->inStart += n;
    done += n;
  }
  return done;
}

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

// A connected non-blocking socket, or -1.
int ConnectTo(const sockaddr* address, socklen_t length, uint32_t deadline) {
  const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, address, length) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  for (;;) {
    const uint32_t left = Remaining(deadline);
    if (left == 0) break;
    pollfd p{fd, POLLOUT, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    int error = 0;
    socklen_t size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) break;
    const int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
  }
  close(fd);
  return -1;
}

int ConnectLoopback(int32_t port) {
  if (port <= 0 || port > 65535) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ConnectTo(reinterpret_cast<const sockaddr*>(&a), sizeof(a),
                   TickCount32() + kConnectTimeoutMs);
}

int ConnectPublic() {
  char port[8];
  std::snprintf(port, sizeof(port), "%u", static_cast<unsigned>(kPublicHostPort));
  addrinfo* list = Resolve(kPublicHostName, port);
  if (list == nullptr) return -1;
  const uint32_t deadline = TickCount32() + kConnectTimeoutMs;
  int fd = -1;
  for (addrinfo* a = list; a != nullptr && fd < 0 && Remaining(deadline) > 0; a = a->ai_next) {
    fd = ConnectTo(a->ai_addr, a->ai_addrlen, deadline);
  }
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
    if (wanted == 0 || !WaitSlice(ws, wanted, deadline)) return false;
  }
}

// The request line set, with `authHeader` checked to be one printable ASCII
// line: nothing from it can add a header of its own.
uint32_t FormatRequest(const char16_t* authHeader, const char* hostField, const char* wsKey,
                       char* out) {
  char auth[kAuthHeaderUnits];
  int n = 0;
  for (; authHeader[n] != 0; ++n) {
    if (n >= kAuthHeaderUnits - 1) return 0;
    auth[n] = static_cast<char>(authHeader[n]);
    if (authHeader[n] > 0x7E) return 0;
  }
  auth[n] = 0;
  if (n < 2 || auth[n - 2] != '\r' || auth[n - 1] != '\n') return 0;
  for (int i = 0; i < n - 2; ++i) {
    if (auth[i] < 0x20) return 0;
  }
  const int length = std::snprintf(out, kRequestBytes,
                                   "GET %s HTTP/1.1\r\n"
                                   "Host: %s\r\n"
                                   "User-Agent: %s\r\n"
                                   "Upgrade: websocket\r\n"
                                   "Connection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: %s\r\n"
                                   "Sec-WebSocket-Version: 13\r\n"
                                   "%s\r\n",
                                   kCallPath, hostField, kClientUserAgent, wsKey, auth);
  if (length <= 0 || length >= static_cast<int>(kRequestBytes)) return 0;
  return static_cast<uint32_t>(length);
}

bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The value of header `name` in the head (lines after the status line),
// trimmed; null when absent. *length gets its length.
const char* HeaderValue(const char* head, uint32_t headBytes, const char* name, size_t* length) {
  const size_t nameBytes = std::strlen(name);
  const char* end = head + headBytes;
  const char* line = static_cast<const char*>(std::memchr(head, '\n', headBytes));
  while (line != nullptr && ++line < end) {
    const char* next = static_cast<const char*>(std::memchr(line, '\n', end - line));
    const char* lineEnd = next != nullptr ? next : end;
    if (static_cast<size_t>(lineEnd - line) > nameBytes && line[nameBytes] == ':' &&
        EqualNoCase(line, name, nameBytes)) {
      const char* v = line + nameBytes + 1;
      const char* e = lineEnd;
      while (v < e && (*v == ' ' || *v == '\t')) ++v;
      while (e > v && (e[-1] == '\r' || e[-1] == ' ' || e[-1] == '\t')) --e;
      *length = static_cast<size_t>(e - v);
      return v;
    }
    line = next;
  }
  return nullptr;
}

bool HasToken(const char* value, size_t length, const char* token) {
  const size_t t = std::strlen(token);
  for (size_t i = 0; i + t <= length; ++i) {
    if (EqualNoCase(value + i, token, t) &&
        (i == 0 || value[i - 1] == ' ' || value[i - 1] == ',') &&
        (i + t == length || value[i + t] == ' ' || value[i + t] == ',')) {
      return true;
    }
  }
  return false;
}

// Reads the answer head into ws->in; leaves the bytes after it buffered.
// Returns the HTTP status (0 when none could be read) and whether the head
// is a valid upgrade for `wsKey`.
int32_t ReadUpgradeAnswer(WsConnection* ws, const char* wsKey, bool* upgraded) {
  *upgraded = false;
  const uint32_t deadline = TickCount32() + kReceiveTimeoutMs;
  uint32_t headBytes = 0;
  for (;;) {
    for (uint32_t i = 3; i < ws->inEnd && headBytes == 0; ++i) {
      if (std::memcmp(ws->in + i - 3, "\r\n\r\n", 4) == 0) headBytes = i + 1;
    }
    if (headBytes != 0 || ws->inEnd >= kMaxHeadBytes) break;
    const uint32_t got = ReadSome(ws, ws->in + ws->inEnd, kMaxHeadBytes - ws->inEnd, deadline);
    if (got == 0) break;
    ws->inEnd += got;
  }
  const char* head = reinterpret_cast<const char*>(ws->in);
  const uint32_t seen = headBytes != 0 ? headBytes : ws->inEnd;
  int32_t status = 0;
  if (seen >= 12 && std::memcmp(head, "HTTP/1.", 7) == 0 && head[8] == ' ') {
    for (int i = 9; i < 12 && head[i] >= '0' && head[i] <= '9'; ++i) {
      status = status * 10 + (head[i] - '0');
    }
    if (status < 100 || (seen > 12 && head[12] != ' ' && head[12] != '\r')) status = 0;
  }
  if (status != 101 || headBytes == 0) return status;
  // Sec-WebSocket-Accept must be Base64(SHA-1(key + GUID)).
  char joined[64];
  const int joinedBytes = std::snprintf(joined, sizeof(joined), "%s%s", wsKey, kAcceptGuid);
  uint8_t digest[kSha1Bytes];
  Sha1(joined, static_cast<size_t>(joinedBytes), digest);
  char expected[32];
  const size_t expectedBytes = Base64Encode(digest, sizeof(digest), expected, sizeof(expected));
  size_t n = 0;
  const char* accept = HeaderValue(head, headBytes, "Sec-WebSocket-Accept", &n);
  const bool acceptOk =
      accept != nullptr && n == expectedBytes && std::memcmp(accept, expected, n) == 0;
  const char* upgrade = HeaderValue(head, headBytes, "Upgrade", &n);
  const bool upgradeOk = upgrade != nullptr && n == 9 && EqualNoCase(upgrade, "websocket", 9);
  const char* connection = HeaderValue(head, headBytes, "Connection", &n);
  const bool connectionOk = connection != nullptr && HasToken(connection, n, "upgrade");
  ws->inStart = headBytes;
  *upgraded = acceptOk && upgradeOk && connectionOk;
  return status;
}

}  // namespace

WsConnection* WsOpen(int32_t serverPort, const char16_t* authHeader, int32_t* status) {
  *status = 0;
  IgnoreSigpipeOnce();
  WsConnection* ws = new (std::nothrow) WsConnection{};
  if (ws == nullptr) return nullptr;
  ws->fd = serverPort == 0 ? ConnectPublic() : ConnectLoopback(serverPort);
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
  char request[kRequestBytes];
  const uint32_t requestBytes = ok ? FormatRequest(authHeader, hostField, wsKey, request) : 0;
  ok = requestBytes > 0 && WriteAll(ws, reinterpret_cast<const uint8_t*>(request), requestBytes,
                                    TickCount32() + kSendTimeoutMs);
  if (ok) {
    bool upgraded = false;
    *status = ReadUpgradeAnswer(ws, wsKey, &upgraded);
    if (*status == 101 && upgraded) return ws;
    if (*status == 101) *status = 0;  // a 101 that is no WebSocket
  }
  WsClose(ws);
  return nullptr;
}

int WsSendMessage(WsConnection* ws, const uint8_t* data, uint32_t length) {
  if (ws == nullptr || ws->shutDown.load() != 0) return 0;
  std::lock_guard<std::mutex> hold(ws->sendLock);
  return SendFrame(ws, kOpBinary, data, length) ? 1 : 0;
}

int WsReceive(WsConnection* ws, uint8_t* buf, uint32_t capacity, uint32_t* received,
              WsPiece* piece) {
  *received = 0;
  *piece = WsPiece::kOther;
  if (ws == nullptr || capacity == 0) return 0;
  const uint32_t deadline = TickCount32() + kReceiveTimeoutMs;
  while (ws->frameLeft == 0) {
    // Control frames and empty fragments return nothing to the caller: a
    // peer that keeps sending them must still meet the per-piece time-out,
    // which the waits alone check only when no bytes are there.
    if (Remaining(deadline) == 0) return 0;
    uint8_t opcode = 0;
    bool final = false;
    uint64_t length = 0;
    if (!ReadFrameHeader(ws, &opcode, &final, &length, deadline)) return 0;
    if (opcode == kOpPing || opcode == kOpPong) {
      uint8_t payload[kMaxControlPayload];
      const uint32_t n = static_cast<uint32_t>(length);
      if (TakePayload(ws, payload, n, deadline) != n) return 0;
      if (opcode == kOpPing) {
        std::lock_guard<std::mutex> hold(ws->sendLock);
        if (ws->shutDown.load() == 0 && !SendFrame(ws, kOpPong, payload, n)) return 0;
      }
      continue;
    }
    if (opcode == kOpText || opcode == kOpClose) return 1;  // kOther: the caller ends
    if (opcode == kOpBinary) {
      if (ws->inMessage) return 0;
    } else if (opcode != kOpContinuation || !ws->inMessage) {
      return 0;
    }
    ws->inMessage = !final;
    ws->frameFinal = final;
    ws->frameLeft = length;
    if (length == 0) {
      // An empty frame: the message ends here or goes on in the next one.
      if (final) {
        *piece = WsPiece::kMessage;
        return 1;
      }
    }
  }
  uint32_t want = capacity;
  if (ws->frameLeft < want) want = static_cast<uint32_t>(ws->frameLeft);
  const uint32_t got = TakePayload(ws, buf, want, deadline);
  if (got != want) return 0;
  ws->frameLeft -= got;
  *received = got;
  *piece = ws->frameLeft == 0 && ws->frameFinal ? WsPiece::kMessage : WsPiece::kFragment;
  return 1;
}

void WsShutdown(WsConnection* ws) {
  if (ws == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(ws->sendLock);
    if (ws->shutDown.load() == 0) {
      const uint8_t status[2] = {static_cast<uint8_t>(kCloseNormal >> 8),
                                 static_cast<uint8_t>(kCloseNormal & 0xFF)};
      (void)SendFrame(ws, kOpClose, status, sizeof(status));
    }
    ws->shutDown.store(1);
  }
  // The close has left; the end of our stream follows it, and the receive
  // in progress ends within one poll slice.
  (void)shutdown(ws->fd, SHUT_WR);
}

void WsClose(WsConnection* ws) {
  if (ws == nullptr) return;
  if (ws->ssl != nullptr) SSL_free(ws->ssl);
  if (ws->context != nullptr) SSL_CTX_free(ws->context);
  if (ws->fd >= 0) close(ws->fd);
  delete ws;
}

}  // namespace orvalen
