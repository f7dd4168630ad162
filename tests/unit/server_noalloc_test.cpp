// Proof that the room server allocates nothing after start-up: the real
// RunRoomServer runs on its own thread of this process, the sanitizer's
// allocation hooks count every allocation made on that thread, and a test
// client drives a whole session over loopback sockets: landing page,
// sign-in, a room, a download, members, relayed audio, video, a member
// whose socket fills up and catches up later (its interest in write
// readiness comes and goes), camera off, heartbeats, a ping between
// fragments, a leave and a sign-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "base/sha1.h"
#include "server/server.h"

extern "C" {
// Provided by the sanitizer runtimes of the debug build; absent elsewhere.
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t), void (*freeHook)(const volatile void*));
__attribute__((weak)) void __sanitizer_print_stack_trace();
}

namespace {

std::atomic<bool> gCounting{false};
std::atomic<int> gAllocations{0};
pthread_t gCountedThread;

bool gPrintStacks = false;  // ORVALEN_ALLOC_STACKS=1 names every allocator

// Counts allocations of gCountedThread while gCounting.
void OnMalloc(const volatile void*, size_t) {
  if (!gCounting.load(std::memory_order_relaxed)) return;
  if (!pthread_equal(pthread_self(), gCountedThread)) return;
  gAllocations.fetch_add(1);
  if (gPrintStacks && __sanitizer_print_stack_trace != nullptr) __sanitizer_print_stack_trace();
}

void OnFree(const volatile void*) {}

constexpr char kPassword[] = "no-allocation-test-password";

// receiveBuffer > 0 asks for that small a receive window.
int Connect(int port, int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
}

// One request on its own connection; the whole answer once the server closes.
std::string Http(int port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  SendAll(fd, request);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

std::string Post(const std::string& path, const std::string& body, const std::string& token) {
  return "POST " + path + " HTTP/1.1\r\nCookie: ov=" + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ClientFrame(uint8_t byte0, const std::string& payload) {
  std::string f(1, static_cast<char>(byte0));
  const size_t n = payload.size();
  if (n <= 125) {
    f += static_cast<char>(0x80 | n);
  } else {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
  }
  const char mask[4] = {1, 2, 3, 4};
  f.append(mask, 4);
  for (size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// Reads one server frame: returns its payload, or "" when closed.
std::string ReadFrame(int fd, uint8_t* byte0 = nullptr) {
  auto readN = [fd](size_t n) {
    std::string s;
    char buf[65536];
    while (s.size() < n) {
      const ssize_t got = recv(fd, buf, std::min(sizeof buf, n - s.size()), 0);
      if (got <= 0) return std::string();
      s.append(buf, static_cast<size_t>(got));
    }
    return s;
  };
  std::string h = readN(2);
  if (h.size() < 2) return "";
  if (byte0 != nullptr) *byte0 = static_cast<uint8_t>(h[0]);
  size_t n = static_cast<uint8_t>(h[1]) & 0x7F;
  if (n == 126) {
    const std::string l = readN(2);
    n = (static_cast<uint8_t>(l[0]) << 8) | static_cast<uint8_t>(l[1]);
  }
  return readN(n);
}

int Upgrade(int port, const std::string& key, int receiveBuffer = 0) {
  const int fd = Connect(port, receiveBuffer);
  SendAll(fd,
          "GET /call HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
          "dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer " +
              key + "\r\n\r\n");
  std::string head;
  char ch;
  while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &ch, 1, 0) == 1) head += ch;
  EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
  return fd;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  (void)getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST(ServerAllocations, NoneAfterStartUp) {
  if (__sanitizer_install_malloc_and_free_hooks == nullptr) {
    GTEST_SKIP() << "allocation hooks exist only in the sanitizer build";
  }
  char dir[] = "/tmp/orvalen-noalloc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  FILE* f = fopen("Orvalen.exe", "wb");
  ASSERT_NE(f, nullptr);
  const std::string portable(300000, 'P');
  fwrite(portable.data(), 1, portable.size(), f);
  fclose(f);
  setenv("ORVALEN_ADMIN", kPassword, 1);
  const int port = FreePort();
  gPrintStacks = getenv("ORVALEN_ALLOC_STACKS") != nullptr;
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  std::thread server([port] { (void)orvalen::RunRoomServer(port, false); });
  gCountedThread = server.native_handle();
  server.detach();  // the loop never returns; the process ends with the test

  std::string health;
  for (int i = 0; i < 200 && health.find("\r\n\r\nok") == std::string::npos; ++i) {
    health = Http(port, "GET /health HTTP/1.1\r\n\r\n");
    if (health.empty()) usleep(20000);
  }
  ASSERT_NE(health.find("\r\n\r\nok"), std::string::npos);
  gCounting = true;

  EXPECT_NE(Http(port, "GET / HTTP/1.1\r\n\r\n").find("Come a<br>little"), std::string::npos);
  EXPECT_NE(Http(port, "GET /nothing HTTP/1.1\r\n\r\n").find("404 Not Found"), std::string::npos);
  EXPECT_NE(Http(port, "GET /Orvalen.exe HTTP/1.1\r\n\r\n").find(portable), std::string::npos);
  const std::string signIn = Http(port, Post("/login", std::string("password=") + kPassword, ""));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(signIn, m, std::regex("ov=([0-9a-f]{32});"))) << signIn;
  const std::string token = m[1];
  EXPECT_NE(Http(port, Post("/create", "csrf=" + token + "&title=Quiet+room", token)).find("303"),
            std::string::npos);
  const std::string page = Http(port, "GET /admin HTTP/1.1\r\nCookie: ov=" + token + "\r\n\r\n");
  ASSERT_TRUE(std::regex_search(page, m, std::regex("<code>([0-9a-f]{32})</code>"))) << page;
  const std::string key = m[1];

  const int a = Upgrade(port, key);
  SendAll(a, ClientFrame(0x82, "NAda"));
  EXPECT_EQ(ReadFrame(a), std::string("W\0Quiet room", 12));
  const int b = Upgrade(port, key);
  SendAll(b, ClientFrame(0x82, "NBen"));
  EXPECT_EQ(ReadFrame(b), std::string("W\1Quiet room", 12));
  EXPECT_EQ(ReadFrame(b), std::string("N\0Ada", 5));
  EXPECT_EQ(ReadFrame(a), std::string("N\1Ben", 5));
  const std::string audio(1280, 'a');
  const std::string picture = "\xFF\xD8" + std::string(20000, 'v');
  for (int i = 0; i < 20; ++i) {
    SendAll(a, ClientFrame(0x82, "A" + audio));
    EXPECT_EQ(ReadFrame(b), std::string("A\0", 2) + audio);
    SendAll(b, ClientFrame(0x82, "V" + picture));
    EXPECT_EQ(ReadFrame(a), std::string("V\1", 2) + picture);
  }
  // Cy keeps a tiny window and reads nothing while Ada sends 80 pictures
  // of 65000 bytes, more than any socket buffer holds, and 40 blocks: the
  // server's socket to Cy fills, its queue holds the rest (skipping
  // pictures above 64 KiB), and all of it goes out once Cy reads.
  const int cy = Upgrade(port, key, 4096);
  SendAll(cy, ClientFrame(0x82, "NCy"));
  EXPECT_EQ(ReadFrame(a), std::string("N\2Cy", 4));
  EXPECT_EQ(ReadFrame(b), std::string("N\2Cy", 4));
  usleep(1100000);  // a new second: Ada's 120 frames stay below the per-second limit
  const std::string big = "\xFF\xD8" + std::string(64998, 'w');
  std::string burst;
  for (int i = 0; i < 80; ++i) burst += ClientFrame(0x82, "V" + big);
  for (int i = 0; i < 40; ++i) burst += ClientFrame(0x82, "A" + audio);
  std::thread ada([&] { SendAll(a, burst); });
  for (int i = 0; i < 80; ++i) EXPECT_EQ(ReadFrame(b), std::string("V\0", 2) + big) << i;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ReadFrame(b), std::string("A\0", 2) + audio) << i;
  ada.join();
  EXPECT_EQ(ReadFrame(cy), std::string("W\2Quiet room", 12));
  EXPECT_EQ(ReadFrame(cy), std::string("N\0Ada", 5));
  EXPECT_EQ(ReadFrame(cy), std::string("N\1Ben", 5));
  int pictures = 0;
  std::string got = ReadFrame(cy);
  for (; got == std::string("V\0", 2) + big; got = ReadFrame(cy)) ++pictures;
  EXPECT_LT(pictures, 80) << "nothing was held back for Cy";
  EXPECT_EQ(got, std::string("A\0", 2) + audio);
  for (int i = 1; i < 40; ++i) EXPECT_EQ(ReadFrame(cy), std::string("A\0", 2) + audio) << i;
  SendAll(a, ClientFrame(0x02, "V\xFF\xD8x") + ClientFrame(0x89, "ping") + ClientFrame(0x80, "yz"));
  uint8_t op = 0;
  EXPECT_EQ(ReadFrame(a, &op), "ping");
  EXPECT_EQ(op, 0x8A);
  EXPECT_EQ(ReadFrame(b), std::string("V\0\xFF\xD8xyz", 7));
  EXPECT_EQ(ReadFrame(cy), std::string("V\0\xFF\xD8xyz", 7));
  SendAll(b, ClientFrame(0x82, "C"));
  EXPECT_EQ(ReadFrame(a), std::string("C\1", 2));
  EXPECT_EQ(ReadFrame(cy), std::string("C\1", 2));
  SendAll(a, ClientFrame(0x82, "H"));
  EXPECT_EQ(ReadFrame(a), std::string("H\0", 2));
  SendAll(b, ClientFrame(0x88, "\x03\xe8"));  // Ben leaves
  EXPECT_EQ(ReadFrame(a), std::string("L\1", 2));
  EXPECT_EQ(ReadFrame(cy), std::string("L\1", 2));
  close(b);
  EXPECT_NE(
      Http(port, Post("/manage", "csrf=" + token + "&key=" + key + "&act=end", token)).find("303"),
      std::string::npos);
  EXPECT_EQ(ReadFrame(a), "");  // the room ended
  EXPECT_EQ(ReadFrame(cy), "");
  close(a);
  close(cy);
  EXPECT_NE(Http(port, Post("/logout", "csrf=" + token, token)).find("303"), std::string::npos);
  EXPECT_NE(Http(port, "GET /health HTTP/1.1\r\n\r\n").find("ok"), std::string::npos);

  gCounting = false;
  // Two upgrades hashed their keys; neither that nor anything else allocates.
  EXPECT_EQ(gAllocations.load(), 0) << "allocations on the server thread after start-up";
}

}  // namespace
