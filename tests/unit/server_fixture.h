// Shared fixture of the server's unit tests: the real table and records,
// a clock the test moves, and helpers that feed bytes as the loop would and
// read back what was queued. No sockets are involved.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/connection.h"
#include "server/http_request.h"
#include "server/relay.h"
#include "server/rooms.h"
#include "server/ws_frames.h"

namespace orvalen::test {

inline int64_t gFakeNow = 1'800'000'000;
inline int64_t FakeClock() { return gFakeNow; }

constexpr char kTestPassword[] = "correct-horse-battery-staple";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AllocateConnections(), 1);
    ResetServerState();
    gFakeNow = 1'800'000'000;
    gClock = FakeClock;
    gSettings.adminPassword = kTestPassword;
    gSettings.publicMode = false;
  }
  void TearDown() override { gClock = WallClockSeconds; }

  // Marks table record i as a freshly accepted connection.
  static Connection& Open(int i) {
    Connection& c = gConnections[i];
    memset(&c, 0, sizeof c);
    c.socket = kNoSocket;
    c.inUse = 1;
    c.lastActive = gFakeNow;
    c.downloadFile = kNoFile;
    return c;
  }

  // Appends bytes to the receive buffer and hands them on as the loop does.
  static void Feed(Connection& c, const std::string& bytes) {
    ASSERT_LE(c.rxLen + bytes.size(), kRxBufferBytes - 1);
    memcpy(c.rxBuffer + c.rxLen, bytes.data(), bytes.size());
    c.rxLen += static_cast<int32_t>(bytes.size());
    if (c.room == nullptr) {
      HandleHttpInput(c);
    } else {
      HandleFrameInput(c, gFakeNow);
    }
  }

  // Takes everything queued for c out of its send queue.
  static std::string Drain(Connection& c) {
    std::string s(reinterpret_cast<const char*>(c.txBuffer + c.txOffset),
                  static_cast<size_t>(c.txLen));
    c.txLen = 0;
    c.txOffset = 0;
    return s;
  }

  // A masked client frame.
  static std::string Frame(uint8_t byte0, const std::string& payload, bool masked = true,
                           int lengthBytes = 0) {
    std::string f(1, static_cast<char>(byte0));
    const uint64_t n = payload.size();
    const uint8_t maskBit = masked ? 0x80 : 0;
    if (lengthBytes == 0) lengthBytes = n <= 125 ? 1 : (n <= 65535 ? 2 : 8);
    if (lengthBytes == 1) {
      f += static_cast<char>(maskBit | n);
    } else if (lengthBytes == 2) {
      f += static_cast<char>(maskBit | 126);
      f += static_cast<char>(n >> 8);
      f += static_cast<char>(n);
    } else {
      f += static_cast<char>(maskBit | 127);
      for (int s = 56; s >= 0; s -= 8) f += static_cast<char>(n >> s);
    }
    const uint8_t mask[4] = {0x37, 0xFA, 0x21, 0x3D};
    if (masked) f.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < n; ++i) {
      f += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
    }
    return f;
  }
  static std::string Binary(const std::string& payload) { return Frame(0x82, payload); }

  // Server frame as QueueCallMessage writes it (lengths up to 65535 + 2).
  static std::string Down(char kind, int slot, const std::string& data) {
    const size_t len = data.size() + 2;
    std::string f = "\x82";
    if (len <= 125) {
      f += static_cast<char>(len);
    } else {
      f += static_cast<char>(126);
      f += static_cast<char>(len >> 8);
      f += static_cast<char>(len);
    }
    f += kind;
    f += static_cast<char>(slot);
    return f + data;
  }

  // Makes record i a member of room r with slot s (upgraded, not joined).
  static Connection& Member(int i, Room* r, int slot) {
    Connection& c = Open(i);
    EnterRoom(c, r, slot);
    return c;
  }
  static Connection& Joined(int i, Room* r, int slot, const char* name) {
    Connection& c = Member(i, r, slot);
    strcpy(c.displayName, name);
    return c;
  }
};

}  // namespace orvalen::test
