// The WinHTTP transport against a scripted WebSocket peer on a loopback
// Winsock listener in the test: the upgrade request it sends, the statuses
// it reports, whole messages out, message pieces in, the close, and hostile
// peers that keep the connection open without answering.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/base64.h"
#include "base/sha1.h"
#include "client/transport.h"

namespace orvalen {
namespace {

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
constexpr char16_t kAuth[] = u"Authorization: Bearer 0123456789abcdef0123456789abcdef\r\n";
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr DWORD kFollowUpWaitMs = 1000;  // how long a refused client is watched
// How long a hostile peer holds its connection open before it gives up by
// itself: far beyond every time-out of the transport, so a client still
// waiting then has hung.
constexpr DWORD kHostileHoldMs = 90000;
constexpr DWORD kPendingReceiveMs = 500;  // a receive started this long ago waits in WinHTTP

struct WinsockSession {
  WinsockSession() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockSession() { WSACleanup(); }
};

// One listening socket on 127.0.0.1 with a free port.
struct Listener {
  SOCKET socket = INVALID_SOCKET;
  int port = 0;
  Listener() {
    socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(socket, 4);
    int length = sizeof(address);
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listener() { closesocket(socket); }
};

bool SendAll(SOCKET s, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveExactly(SOCKET s, size_t count, std::string* out) {
  out->clear();
  char buffer[4096];
  while (out->size() < count) {
    const size_t want = count - out->size() < sizeof(buffer) ? count - out->size() : sizeof(buffer);
    const int n = recv(s, buffer, static_cast<int>(want), 0);
    if (n <= 0) return false;
    out->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// The request head, up to and including the blank line.
std::string ReceiveRequest(SOCKET s) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && recv(s, &c, 1, 0) == 1) head += c;
  return head;
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

std::string AcceptValue(const std::string& key) {
  const std::string joined = key + kAcceptGuid;
  uint8_t digest[kSha1Bytes];
  Sha1(joined.data(), joined.size(), digest);
  char out[Base64Length(kSha1Bytes) + 1] = {};
  const size_t n = Base64Encode(digest, kSha1Bytes, out, sizeof(out));
  return std::string(out, n);
}

// An unmasked server frame.
std::string Frame(bool fin, int opcode, const std::string& payload) {
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
  frame += static_cast<char>(payload.size());  // payloads here stay below 126
  return frame + payload;
}

// A masked client frame: opcode and unmasked payload, or false.
bool ReceiveClientFrame(SOCKET s, int* opcode, std::string* payload) {
  std::string head;
  if (!ReceiveExactly(s, 2, &head)) return false;
  *opcode = head[0] & 0x0F;
  if ((head[1] & 0x80) == 0) return false;  // clients must mask
  size_t length = static_cast<uint8_t>(head[1]) & 0x7F;
  std::string extra;
  if (length == 126) {
    if (!ReceiveExactly(s, 2, &extra)) return false;
    length = (static_cast<uint8_t>(extra[0]) << 8) | static_cast<uint8_t>(extra[1]);
  }
  std::string mask;
  if (!ReceiveExactly(s, 4, &mask) || !ReceiveExactly(s, length, payload)) return false;
  for (size_t i = 0; i < payload->size(); ++i) (*payload)[i] ^= mask[i % 4];
  return true;
}

class TransportTest : public testing::Test {
 protected:
  WinsockSession winsock;
  Listener listener;
  std::string request;   // the upgrade request the peer saw
  int requestsSeen = 0;  // requests accepted by the peer
};

struct RefusalCase {
  const char* answer;
  int32_t status;
};

TEST_F(TransportTest, RefusalsReportTheStatusAndFollowNoRedirect) {
  const RefusalCase cases[] = {
      {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", 401},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 403},
      {"HTTP/1.1 409 Conflict\r\nContent-Length: 0\r\n\r\n", 409},
      {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", 302},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200},
  };
  for (const RefusalCase& c : cases) {
    std::thread peer([&] {
      SOCKET s = accept(listener.socket, nullptr, nullptr);
      ++requestsSeen;
      request = ReceiveRequest(s);
      SendAll(s, c.answer);
      // A client that followed the answer would ask again, on this
      // connection or a new one: anything more within a moment counts.
      DWORD waitMs = kFollowUpWaitMs;
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs),
                 sizeof(waitMs));
      char more[256];
      if (recv(s, more, sizeof(more), 0) > 0) ++requestsSeen;
      closesocket(s);
    });
    int32_t status = -1;
    WsConnection* ws = WsOpen(listener.port, kAuth, &status);
    peer.join();
    EXPECT_EQ(ws, nullptr) << c.answer;
    EXPECT_EQ(status, c.status) << c.answer;
    WsClose(ws);
  }
  // The redirect was not followed: one request per case.
  EXPECT_EQ(requestsSeen, 5);
  EXPECT_EQ(request.rfind("GET /call HTTP/1.1\r\n", 0), 0u) << request;
}

TEST_F(TransportTest, NothingListeningGivesStatusZero) {
  const int port = listener.port;
  closesocket(listener.socket);
  listener.socket = INVALID_SOCKET;
  int32_t status = -1;
  EXPECT_EQ(WsOpen(port, kAuth, &status), nullptr);
  EXPECT_EQ(status, 0);
}

// Ports whose low 16 bits name the listener: a transport that truncates
// them would connect to it.
TEST_F(TransportTest, PortsOutOfRangeAreRefusedWithoutConnecting) {
  const int32_t ports[] = {listener.port + 65536, listener.port + 3 * 65536, listener.port - 65536,
                           65536, -1};
  for (const int32_t port : ports) {
    int32_t status = -1;
    EXPECT_EQ(WsOpen(port, kAuth, &status), nullptr) << port;
    EXPECT_EQ(status, 0) << port;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener.socket, &readable);
  timeval none = {0, 0};
  EXPECT_EQ(select(0, &readable, nullptr, nullptr, &none), 0)
      << "a connection reached the listener";
}

TEST_F(TransportTest, UpgradeThenMessagesBothWaysAndCloseWith1000) {
  std::string sentByClient;
  int clientOpcode = -1;
  std::string closePayload;
  int closeOpcode = -1;
  std::thread peer([&] {
    SOCKET s = accept(listener.socket, nullptr, nullptr);
    request = ReceiveRequest(s);
    SendAll(s,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
                AcceptValue(HeaderValue(request, "Sec-WebSocket-Key")) + "\r\n\r\n");
    SendAll(s, Frame(true, 2, "hello"));
    SendAll(s, Frame(false, 2, "ab") + Frame(true, 0, "cd"));
    SendAll(s, Frame(true, 2, "wxyz"));
    ReceiveClientFrame(s, &clientOpcode, &sentByClient);
    SendAll(s, Frame(true, 1, "text"));
    ReceiveClientFrame(s, &closeOpcode, &closePayload);
    SendAll(s, Frame(true, 8, closePayload));
    closesocket(s);
  });

  int32_t status = -1;
  WsConnection* ws = WsOpen(listener.port, kAuth, &status);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(status, 101);
  uint8_t buffer[64];
  uint32_t received = 0;
  WsPiece piece = WsPiece::kOther;

  ASSERT_EQ(WsReceive(ws, buffer, sizeof(buffer), &received, &piece), 1);
  EXPECT_EQ(piece, WsPiece::kMessage);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received), "hello");

  // A message in two frames: a fragment, then the rest completes it.
  std::string assembled;
  ASSERT_EQ(WsReceive(ws, buffer, sizeof(buffer), &received, &piece), 1);
  assembled.append(reinterpret_cast<char*>(buffer), received);
  while (piece == WsPiece::kFragment) {
    ASSERT_EQ(WsReceive(ws, buffer, sizeof(buffer), &received, &piece), 1);
    assembled.append(reinterpret_cast<char*>(buffer), received);
  }
  EXPECT_EQ(piece, WsPiece::kMessage);
  EXPECT_EQ(assembled, "abcd");

  // Less room than the message: the first piece fills the room and more follows.
  ASSERT_EQ(WsReceive(ws, buffer, 2, &received, &piece), 1);
  EXPECT_EQ(piece, WsPiece::kFragment);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received), "wx");
  ASSERT_EQ(WsReceive(ws, buffer, sizeof(buffer), &received, &piece), 1);
  EXPECT_EQ(piece, WsPiece::kMessage);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), received), "yz");

  const uint8_t outgoing[] = {'N', 'p', 'i', 'n', 'g', 0};
  EXPECT_EQ(WsSendMessage(ws, outgoing, sizeof(outgoing)), 1);

  // A text message is not part of the call: the caller ends the connection.
  ASSERT_EQ(WsReceive(ws, buffer, sizeof(buffer), &received, &piece), 1);
  EXPECT_EQ(piece, WsPiece::kOther);

  WsShutdown(ws);
  peer.join();
  WsClose(ws);

  EXPECT_EQ(request.rfind("GET /call HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_EQ(HeaderValue(request, "Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(HeaderValue(request, "User-Agent"), "Orvalen/0.1");
  EXPECT_EQ(HeaderValue(request, "Sec-WebSocket-Version"), "13");
  EXPECT_EQ(clientOpcode, 2);
  EXPECT_EQ(sentByClient, std::string(reinterpret_cast<const char*>(outgoing), sizeof(outgoing)));
  EXPECT_EQ(closeOpcode, 8);
  ASSERT_GE(closePayload.size(), 2u);
  EXPECT_EQ((static_cast<uint8_t>(closePayload[0]) << 8) | static_cast<uint8_t>(closePayload[1]),
            1000);
}

std::string UpgradeAnswer(const std::string& request) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         AcceptValue(HeaderValue(request, "Sec-WebSocket-Key")) + "\r\n\r\n";
}

// A peer that upgrades (or, with `upgrade` false, reads the request and
// never answers), then reads every client frame and answers nothing, the
// close included, with TCP kept open until the test lets it go or
// kHostileHoldMs pass. `heldToTheEnd` tells that the client never ended.
struct HostilePeer {
  SOCKET listener;
  bool upgrade;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE closeSeen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> closeStatus{-1};  // status of the client's close frame
  std::atomic<bool> heldToTheEnd{false};
  std::string greeting;  // sent once after the upgrade, then nothing
  std::thread thread;

  bool reads = true;  // false: after the upgrade nothing is read at all
  HostilePeer(SOCKET l, bool answerUpgrade, std::string first = "", bool readFrames = true)
      : listener(l), upgrade(answerUpgrade), greeting(std::move(first)), reads(readFrames) {
    thread = std::thread([this] { Serve(); });
  }
  ~HostilePeer() {
    SetEvent(release);
    thread.join();
    CloseHandle(release);
    CloseHandle(closeSeen);
  }
  void Serve() {
    SOCKET s = accept(listener, nullptr, nullptr);
    const std::string head = ReceiveRequest(s);
    if (upgrade) SendAll(s, UpgradeAnswer(head) + greeting);
    std::thread reader([this, s] {
      if (!reads) return;
      int opcode = -1;
      std::string payload;
      while (ReceiveClientFrame(s, &opcode, &payload)) {
        if (opcode == 8 && payload.size() >= 2) {
          closeStatus = (static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]);
          SetEvent(closeSeen);
        }
      }
    });
    heldToTheEnd = WaitForSingleObject(release, kHostileHoldMs) == WAIT_TIMEOUT;
    closesocket(s);
    reader.join();
  }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The sender closes while the network thread waits in a receive, and the
// peer neither answers the close nor ends TCP: the receive ends with the
// close, as on Linux, not when the peer finally lets go.
TEST_F(TransportTest, ThePendingReceiveEndsWithTheCloseWhenThePeerIgnoresIt) {
  HostilePeer peer(listener.socket, true, Frame(true, 2, "W"));
  int32_t status = -1;
  WsConnection* ws = WsOpen(listener.port, kAuth, &status);
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(status, 101);
  std::atomic<int> result{-1};
  HANDLE welcomed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread receiver([&] {
    uint8_t buffer[64];
    uint32_t received = 0;
    WsPiece piece = WsPiece::kMessage;
    if (WsReceive(ws, buffer, sizeof(buffer), &received, &piece) != 1) return;
    SetEvent(welcomed);
    const int r = WsReceive(ws, buffer, sizeof(buffer), &received, &piece);
    // A receive that returns must end the connection: failure or kOther.
    result = r == 0 || piece == WsPiece::kOther ? 0 : 1;
  });
  ASSERT_EQ(WaitForSingleObject(welcomed, kHostileHoldMs), WAIT_OBJECT_0) << "no first message";
  CloseHandle(welcomed);
  // Time for the second receive to reach the peer's silence (no timing is
  // checked: a receive not yet under way only makes the case easier).
  Sleep(kPendingReceiveMs);
  const uint8_t heartbeat[] = {'H'};
  EXPECT_EQ(WsSendMessage(ws, heartbeat, sizeof(heartbeat)), 1);
  const auto closed = std::chrono::steady_clock::now();
  WsShutdown(ws);
  receiver.join();
  std::printf("receive ended %.2f s after the close\n", SecondsSince(closed));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(WsSendMessage(ws, heartbeat, sizeof(heartbeat)), 0) << "a send after the close";
  WsClose(ws);
  EXPECT_EQ(WaitForSingleObject(peer.closeSeen, kHostileHoldMs), WAIT_OBJECT_0);
  SetEvent(peer.release);
  peer.thread.join();
  peer.thread = std::thread([] {});
  EXPECT_FALSE(peer.heldToTheEnd) << "the receive outlived the peer's patience";
  EXPECT_EQ(peer.closeStatus, 1000);
}

// After the upgrade the peer sends nothing at all (no welcome) and keeps
// TCP open: the receive ends at the receive time-out.
TEST_F(TransportTest, AReceiveThatGetsNothingEndsAtTheReceiveTimeOut) {
  HostilePeer peer(listener.socket, true);
  int32_t status = -1;
  WsConnection* ws = WsOpen(listener.port, kAuth, &status);
  ASSERT_NE(ws, nullptr);
  const auto start = std::chrono::steady_clock::now();
  uint8_t buffer[64];
  uint32_t received = 7;
  WsPiece piece = WsPiece::kMessage;
  EXPECT_EQ(WsReceive(ws, buffer, sizeof(buffer), &received, &piece), 0);
  const double took = SecondsSince(start);
  std::printf("receive gave up after %.2f s (time-out %u ms)\n", took, kReceiveTimeoutMs);
  EXPECT_EQ(received, 0u);
  EXPECT_GE(took, kReceiveTimeoutMs / 1000.0 - 1.0) << "given up before the time-out";
  WsClose(ws);
  SetEvent(peer.release);
  peer.thread.join();
  peer.thread = std::thread([] {});
  EXPECT_FALSE(peer.heldToTheEnd) << "the receive outlived the peer's patience";
}

// A peer that stops reading, its receive window full: a send fails at the
// send time-out instead of waiting for the peer, as on Linux.
TEST_F(TransportTest, ASendToAPeerThatReadsNothingEndsAtTheSendTimeOut) {
  const int smallWindow = 4096;  // bytes; the peer's receive buffer
  setsockopt(listener.socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&smallWindow),
             sizeof(smallWindow));
  HostilePeer peer(listener.socket, true, "", false);
  int32_t status = -1;
  WsConnection* ws = WsOpen(listener.port, kAuth, &status);
  ASSERT_NE(ws, nullptr);
  static uint8_t picture[1 + 65536] = {'V'};  // the largest message a client sends
  constexpr int kMaxSends = 4000;             // 256 MB: far more than any buffer takes
  int sent = 0;
  const auto start = std::chrono::steady_clock::now();
  while (sent < kMaxSends && WsSendMessage(ws, picture, sizeof(picture)) == 1) ++sent;
  std::printf("%d sends went out, the next failed after %.2f s (time-out %u ms)\n", sent,
              SecondsSince(start), kSendTimeoutMs);
  EXPECT_LT(sent, kMaxSends) << "every send went out to a peer that reads nothing";
  WsClose(ws);
  SetEvent(peer.release);
  peer.thread.join();
  peer.thread = std::thread([] {});
  EXPECT_FALSE(peer.heldToTheEnd) << "the send outlived the peer's patience";
}

}  // namespace
}  // namespace orvalen
