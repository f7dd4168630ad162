// The client's whole call attempt on hostile bytes from a server: the real
// POSIX transport on a socket, the receive loop, the dispatch and the
// picture decoder, in one attempt per input against an in-process loopback
// peer. Slow (a peer thread and a connection per input); the pure parts of
// the same path are fuzzed fast by client_receive_fuzz. First input byte, bit 0: 0 = the rest is
// the raw upgrade answer; 1 = a valid 101 answer, then the rest as the frame stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "call/call_state.h"
#include "client/call_session.h"
#include "protocol/ws_codec.h"

namespace {

int gListener = -1;

bool ReadHead(int fd, std::string* head) {
  char buf[1024];
  while (head->find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    head->append(buf, static_cast<size_t>(n));
  }
  return true;
}

void WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void Serve(const uint8_t* data, size_t size) {
  const int fd = accept(gListener, nullptr, nullptr);
  if (fd < 0) return;
  std::string head;
  if (ReadHead(fd, &head)) {
    if ((data[0] & 1) != 0) {
      const size_t at = head.find("Sec-WebSocket-Key: ");
      const std::string key = at == std::string::npos ? "" : head.substr(at + 19, 24);
      char accept[orvalen::kAcceptValueChars + 1];
      orvalen::ComputeAcceptValue(key.c_str(), accept);
      char answer[256];
      const int n = std::snprintf(answer, sizeof(answer),
                                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n",
                                  accept);
      WriteAll(fd, answer, static_cast<size_t>(n));
    }
    WriteAll(fd, data + 1, size - 1);
  }
  shutdown(fd, SHUT_WR);
  char drain[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0 || recv(fd, drain, sizeof(drain), 0) <= 0) break;
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gListener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(gListener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      listen(gListener, 4) != 0 ||
      getsockname(gListener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::abort();
  }
  orvalen::CallState& s = orvalen::gCallState;
  s.serverPort = ntohs(a.sin_port);
  s.probeMode = 1;
  for (int i = 0; i < 32; ++i) s.sessionKey[i] = u"0123456789abcdef"[i % 16];
  std::memcpy(s.localName, "Fuzz", 4);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::thread peer(Serve, data, size);
  uint32_t start = 0;
  (void)orvalen::RunCallAttempt(&start);
  peer.join();
  return 0;
}
