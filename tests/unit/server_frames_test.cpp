// The WebSocket frame reader and writer and the send queue under them.
#include <string>

#include "server/relay.h"
#include "tests/unit/server_fixture.h"

namespace orvalen::test {
namespace {

// Checks how masked client frames become relayed messages and how the server's own frames are
// queued. The fixture puts two members into one room; most tests feed raw bytes to the sender and
// compare what was queued for the receiver, or answered to the sender, with exact bytes. No socket
// empties the queues, so txLen keeps growing until Drain takes the bytes or a test sets the field.
// A connection the server gives up shows as closing 1. The queue tests bypass the reader and call
// the writers on the receiver directly.
class FramesTest : public ServerTest {
 protected:
  void SetUp() override {
    // Has to come first: it allocates the connection table that Joined indexes and sets the fake
    // time that Open copies into lastActive.
    ServerTest::SetUp();
    room = CreateRoom("Frames");
    ASSERT_NE(room, nullptr);
    sender = &Joined(0, room, 0, "sender");
    receiver = &Joined(1, room, 1, "receiver");
  }
  Room* room = nullptr;
  Connection* sender = nullptr;
  Connection* receiver = nullptr;
};

// The 20 bytes of a SHA-1 digest make 28 base64 characters; the extra byte in the buffer holds the
// terminator that the string comparison relies on.
TEST(WebSocketAccept, ExampleKeyOfTheRfc) {
  char accept[kAcceptValueChars + 1];
  ComputeAcceptValue("dGhlIHNhbXBsZSBub25jZQ==", accept);
  EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(FramesTest, AudioInOneReceiveOrByteByByte) {
  const std::string audio = "A" + std::string(1280, '\x5a');
  const std::string frame = Binary(audio);
  Feed(*sender, frame);
  EXPECT_EQ(Drain(*receiver), Down('A', 0, std::string(1280, '\x5a')));
  // The same frame split into 1289 receives (4 header bytes, 4 mask bytes, 1281 of payload), so
  // the reader must cope with stopping inside the length and inside the mask. An rxLen of 0
  // afterwards shows that nothing of either frame was left behind.
  for (char b : frame) Feed(*sender, std::string(1, b));
  EXPECT_EQ(Drain(*receiver), Down('A', 0, std::string(1280, '\x5a')));
  EXPECT_EQ(sender->closing, 0);
  EXPECT_EQ(sender->rxLen, 0);
}

TEST_F(FramesTest, FragmentsWithAPingBetween) {
  const std::string picture = "\xFF\xD8" + std::string(3000, 'j');
  const std::string msg = "V" + picture;
  // The 3003 message bytes travel as 1000, 1000 and 1003: 0x02 starts a binary message without
  // FIN, 0x00 continues it and 0x80 ends it. The ping between them must be answered at once
  // without disturbing the bytes collected so far.
  Feed(*sender, Frame(0x02, msg.substr(0, 1000)) + Frame(0x89, "ping!") +
                    Frame(0x00, msg.substr(1000, 1000)) + Frame(0x80, msg.substr(2000)));
  EXPECT_EQ(Drain(*sender), std::string("\x8a\x05ping!"));
  EXPECT_EQ(Drain(*receiver), Down('V', 0, picture));
  EXPECT_EQ(sender->msgLen, 0);
  EXPECT_EQ(sender->closing, 0);
}

TEST_F(FramesTest, ViolationsDropTheConnection) {
  struct Row {
    const char* name;
    std::string bytes;
    bool dropped;
  };
  const std::string h = "H";
  const Row rows[] = {
      {"ping of 125", Frame(0x89, std::string(125, 'p')), false},
      {"ping of 126", Frame(0x89, std::string(126, 'p')), true},
      {"ping without FIN", Frame(0x09, "p"), true},
      {"pong is ignored", Frame(0x8A, "x"), false},
      {"close", Frame(0x88, "\x03\xe8"), true},
      {"text", Frame(0x81, h), true},
      {"unmasked", Frame(0x82, h, false), true},
      {"reserved bit 0x40", Frame(0xC2, h), true},
      {"reserved bit 0x10", Frame(0x92, h), true},
      {"opcode 3", Frame(0x83, h), true},
      {"continuation without start", Frame(0x80, h), true},
      {"binary inside a fragmented message", Frame(0x02, "V") + Frame(0x82, h), true},
      {"empty message", Frame(0x82, ""), true},
      {"empty fragments", Frame(0x02, "") + Frame(0x80, ""), true},
      {"heartbeat", Binary(h), false},
      {"heartbeat in a 64-bit length", Frame(0x82, h, true, 8), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Joined zeroes the record again, so a half-collected message or a set closing flag from one
    // row cannot leak into the next.
    Connection& c = Joined(2, room, 2, "probe");
    Feed(c, r.bytes);
    EXPECT_EQ(c.closing, r.dropped ? 1 : 0);
    // Rows that survive may have queued a pong or a heartbeat answer, so an empty queue is
    // required only of dropped ones.
    if (r.dropped) {
      EXPECT_EQ(c.txLen, 0);
    }
  }
}

TEST_F(FramesTest, CloseIsNotAnswered) {
  // The heartbeat follows the close in the same receive. If the reader went on after the close,
  // its 4-byte answer would show up in txLen.
  Feed(*sender, Frame(0x88, "\x03\xe8") + Binary("H"));
  EXPECT_EQ(sender->closing, 1);
  EXPECT_EQ(sender->txLen, 0);
}

TEST_F(FramesTest, HundredFiftyFramesPerSecond) {
  std::string many;
  for (int i = 0; i < 150; ++i) many += Binary("H");
  // The fake clock stands still, so all 150 frames count towards the same second. Each answer is 4
  // bytes: two of header, the kind and the slot.
  Feed(*sender, many);
  EXPECT_EQ(sender->closing, 0);
  EXPECT_EQ(Drain(*sender).size(), 150u * 4);
  Feed(*sender, Frame(0x8A, ""));  // the 151st, even a pong
  EXPECT_EQ(sender->closing, 1);
}

TEST_F(FramesTest, MessageSizeLimit) {
  const std::string full = "V\xFF\xD8" + std::string(65534, 'j');  // 65537 bytes
  // The limit covers the kind byte plus 65536 bytes of data. The relayed copy gains a slot byte,
  // making 65538 or 0x10002, hence the 64-bit length in the expected header.
  Feed(*sender, Binary(full));
  EXPECT_EQ(sender->closing, 0);
  const std::string down = Drain(*receiver);
  ASSERT_EQ(down.size(), 10u + 65538);
  EXPECT_EQ(down.substr(0, 10), std::string("\x82\x7f\0\0\0\0\0\x01\0\x02", 10));

  // The limit applies to the sum of the fragments: 65000 bytes pass alone, and 538 more make
  // 65538, one too many.
  Feed(*sender, Frame(0x02, full.substr(0, 65000)));
  EXPECT_EQ(sender->closing, 0);
  Feed(*sender, Frame(0x80, std::string(538, 'j')));  // would make 65538
  EXPECT_EQ(sender->closing, 1);
}

TEST_F(FramesTest, HugeDeclaredLengthDropsAtTheHeader) {
  std::string head = "\x82\xff";
  head += std::string("\0\0\0\0\0\x01\0\x02", 8);  // 65538
  // Neither mask nor payload follows, so the decision can rest only on the declared length. The
  // next case sets the top bit of the 64-bit length, which must not pass as a negative or small
  // number.
  Feed(*sender, head);
  EXPECT_EQ(sender->closing, 1);
  Connection& other = Joined(2, room, 2, "other");
  Feed(other, std::string("\x82\xff\x80\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(other.closing, 1);
  Connection& partial = Joined(3, room, 3, "partial");
  Feed(partial, std::string("\x82\xff\0\0\0\0\0", 7));  // not all 10 bytes yet
  EXPECT_EQ(partial.closing, 0);
}

TEST_F(FramesTest, ServerFrameHeaders) {
  struct Row {
    size_t data;
    size_t header;
  } rows[] = {{123, 2}, {124, 4}, {65533, 4}, {65534, 10}, {65536, 10}};
  // The kind and slot bytes count towards the frame length: 123 data bytes make 125, the last
  // one-byte length, and 65533 make 65535, the last two-byte length.
  for (const Row& r : rows) {
    const std::string data(r.data, 'd');
    QueueCallMessage(*receiver, 'A', 3, reinterpret_cast<const uint8_t*>(data.data()), r.data);
    const std::string f = Drain(*receiver);
    ASSERT_EQ(f.size(), r.header + 2 + r.data) << r.data;
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x82);
    EXPECT_EQ(f[r.header], 'A');
    EXPECT_EQ(f[r.header + 1], 3);
  }
}

TEST_F(FramesTest, VideoIsSkippedForAReceiverFarBehind) {
  const std::string pic = "\xFF\xD8jpeg";
  const auto* p = reinterpret_cast<const uint8_t*>(pic.data());
  // Only the length is set, since the skip depends on the backlog before the new message, not on
  // its contents. The picture then adds 2 header bytes, kind, slot and 6 bytes of data.
  receiver->txLen = 65536;  // exactly at the limit: still queued
  QueueCallMessage(*receiver, 'V', 0, p, pic.size());
  EXPECT_EQ(receiver->txLen, 65536 + 2 + 2 + 6);
  receiver->txLen = 65537;
  QueueCallMessage(*receiver, 'V', 0, p, pic.size());
  EXPECT_EQ(receiver->txLen, 65537);
  QueueCallMessage(*receiver, 'C', 0, nullptr, 0);  // other kinds are never skipped
  EXPECT_EQ(receiver->txLen, 65537 + 4);
}

TEST_F(FramesTest, QueueCompactsAndOverflows) {
  Connection& c = *receiver;
  const std::string block(120000, 'q');
  c.txOffset = 200000;
  c.txLen = 50000;
  // Marks the first unsent byte, so the test can tell that the pending data itself was moved and
  // not just the offset reset.
  c.txBuffer[200000] = 'f';
  QueueBytes(c, block.data(), 100000);  // 250000 + 100000 > 262144: moved to the front
  EXPECT_EQ(c.closing, 0);
  EXPECT_EQ(c.txOffset, 0);
  EXPECT_EQ(c.txLen, 150000);
  EXPECT_EQ(c.txBuffer[0], 'f');
  EXPECT_EQ(c.txBuffer[50000], 'q');
  QueueBytes(c, block.data(), 262144 - 150000);  // fills it exactly
  EXPECT_EQ(c.closing, 0);
  EXPECT_EQ(c.txLen, 262144);
  // A full queue refuses the whole write and closes the connection; the unchanged txLen shows that
  // the count never passes the buffer's end.
  QueueBytes(c, "x", 1);
  EXPECT_EQ(c.closing, 1);
  EXPECT_EQ(c.txLen, 262144);
}

TEST_F(FramesTest, FormattedTextLimit) {
  Connection& c = *receiver;
  const std::string fits(4095, 'f');
  QueueFormatted(c, "%s", fits.c_str());
  EXPECT_EQ(c.txLen, 4095);
  EXPECT_EQ(c.closing, 0);
  // One character more is not cut to fit: nothing is added to the queue and the connection closes.
  const std::string tooLong(4096, 'f');
  QueueFormatted(c, "%s", tooLong.c_str());
  EXPECT_EQ(c.txLen, 4095);
  EXPECT_EQ(c.closing, 1);
}

}  // namespace
}  // namespace orvalen::test
