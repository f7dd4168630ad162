// The pure parts of the client's WebSocket: the upgrade request, the check
// of the server's answer head (whole or in pieces) and the frame reader, fed
// from memory through a WsReaderIo.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/ws_reader.h"
#include "client/ws_upgrade.h"
#include "protocol/ws_codec.h"

namespace orvalen {
namespace {

// The upgrade tests hand this key to ReadUpgradeAnswer or FormatUpgradeRequest. The accept value
// is derived from it, so a new key here needs a newly computed kAccept as well, or the good
// answers are refused.
constexpr char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char kAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";  // the accept value of kKey

// The server side in memory: bytes handed out `chunk` at a time (0 = all
// that fits), pongs recorded, and a budget of reads after which the piece's
// time is up.
struct MemoryPeer {
  std::string bytes;
  // Offset of the next unread byte. It carries over from call to call and stays within
  // bytes.size(), so a test can also read it as the number of bytes taken so far.
  size_t at = 0;
  size_t chunk = 0;
  std::vector<std::string> pongs;
  bool pongFails = false;
  // Time is counted in reads rather than on a clock, which keeps the expiry tests independent of
  // the machine's speed.
  int readsBeforeExpiry = -1;  // -1 = never expires
  int reads = 0;

  // Hands out the smallest of what is left, `chunk` and `capacity`. With 7 bytes left, a chunk of
  // 5 and room for 64, the calls return 5, then 2, then 0; that 0 is how the end of the stream
  // shows.
  static uint32_t Read(void* context, uint8_t* dst, uint32_t capacity) {
    auto* p = static_cast<MemoryPeer*>(context);
    ++p->reads;
    size_t n = p->bytes.size() - p->at;
    if (p->chunk != 0 && n > p->chunk) n = p->chunk;
    if (n > capacity) n = capacity;
    std::memcpy(dst, p->bytes.data() + p->at, n);
    p->at += n;
    return static_cast<uint32_t>(n);
  }
  static bool Pong(void* context, const uint8_t* payload, uint32_t length) {
    auto* p = static_cast<MemoryPeer*>(context);
    // Recorded before the result is decided, so a pong that is told to fail still appears in
    // `pongs`. The length is passed along because a payload may hold zero bytes.
    p->pongs.emplace_back(reinterpret_cast<const char*>(payload), length);
    return !p->pongFails;
  }
  static bool Expired(void* context) {
    auto* p = static_cast<MemoryPeer*>(context);
    // True as soon as the allowed number of reads has been made: with 10, it is still false after
    // the ninth read and true after the tenth.
    return p->readsBeforeExpiry >= 0 && p->reads >= p->readsBeforeExpiry;
  }
  // The result points at this peer, which must therefore outlive it and stay in place. Calling
  // Io() again starts nothing over: each result works on the same `at`, `reads` and `pongs`.
  WsReaderIo Io() { return {this, Read, Pong, Expired}; }
};

// Each header in `headers` must bring its own line end; the last "\r\n" added here is then the
// blank line that closes the head.
std::string Answer(const std::string& statusLine, const std::string& headers) {
  return statusLine + "\r\n" + headers + "\r\n";
}

// Ends after the last header's line end, without the blank line, so a test can append another
// header or leave the head open on purpose.
const std::string kGoodHeaders = std::string("Upgrade: websocket\r\nConnection: Upgrade\r\n") +
                                 "Sec-WebSocket-Accept: " + kAccept + "\r\n";

TEST(WsUpgrade, AnswerTable) {
  struct Row {
    const char* what;
    std::string answer;
    size_t chunk;
    // Reported apart from `upgraded`: a 101 whose headers fail the check still gives 101, and so
    // does one whose head never ends. 0 means that no valid status could be read.
    int32_t status;
    bool upgraded;
  } rows[] = {
      {"good", Answer("HTTP/1.1 101 Switching Protocols", kGoodHeaders), 0, 101, true},
      {"good, split head", Answer("HTTP/1.1 101 Switching Protocols", kGoodHeaders), 37, 101, true},
      {"good, byte by byte", Answer("HTTP/1.1 101 Switching Protocols", kGoodHeaders), 1, 101,
       true},
      {"header names in any case, token list",
       Answer("HTTP/1.1 101 Switching Protocols",
              std::string("upgrade: WebSocket\r\nCONNECTION: keep-alive, Upgrade\r\n") +
                  "sec-websocket-accept:   " + kAccept + "  \r\n"),
       0, 101, true},
      {"wrong accept value",
       Answer("HTTP/1.1 101 Switching Protocols",
              "Upgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOp=\r\n"),
       0, 101, false},
      {"accept value cut short",
       Answer("HTTP/1.1 101 Switching Protocols",
              "Upgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo\r\n"),
       0, 101, false},
      {"no accept header",
       Answer("HTTP/1.1 101 Switching Protocols", "Upgrade: websocket\r\nConnection: Upgrade\r\n"),
       0, 101, false},
      {"no Upgrade header",
       Answer("HTTP/1.1 101 Switching Protocols",
              std::string("Connection: Upgrade\r\nSec-WebSocket-Accept: ") + kAccept + "\r\n"),
       0, 101, false},
      {"Upgrade to something else",
       Answer("HTTP/1.1 101 Switching Protocols",
              std::string("Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ") +
                  kAccept + "\r\n"),
       0, 101, false},
      {"no Connection header",
       Answer("HTTP/1.1 101 Switching Protocols",
              std::string("Upgrade: websocket\r\nSec-WebSocket-Accept: ") + kAccept + "\r\n"),
       0, 101, false},
      {"Connection without the token",
       Answer("HTTP/1.1 101 Switching Protocols",
              std::string("Upgrade: websocket\r\nConnection: Upgraded\r\nSec-WebSocket-Accept: ") +
                  kAccept + "\r\n"),
       0, 101, false},
      {"401", Answer("HTTP/1.1 401 Unauthorized", "Content-Length: 0\r\n"), 0, 401, false},
      {"403, split", Answer("HTTP/1.1 403 Forbidden", "Content-Length: 0\r\n"), 5, 403, false},
      {"409", Answer("HTTP/1.1 409 Conflict", "Content-Length: 0\r\n"), 0, 409, false},
      {"101 whose head never ends", "HTTP/1.1 101 Switching Protocols\r\n" + kGoodHeaders, 0, 101,
       false},
      {"409 whose head never ends", "HTTP/1.1 409 Conflict\r\n", 0, 409, false},
      {"status line cut", "HTTP/1.1 40", 0, 0, false},
      {"not HTTP", Answer("SSH-2.0-Server 101 x", kGoodHeaders), 0, 0, false},
      {"status of four digits", Answer("HTTP/1.1 1010 Odd", kGoodHeaders), 0, 0, false},
      {"status below 100", Answer("HTTP/1.1 099 Odd", kGoodHeaders), 0, 0, false},
      {"nothing", "", 0, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh reader for each row, because a reader keeps bytes it has taken from the transport
    // and would carry them into the next row.
    auto reader = std::make_unique<WsReader>();
    MemoryPeer peer;
    peer.bytes = row.answer;
    peer.chunk = row.chunk;
    // Starts as true so that the rows expecting false show that the call really writes it.
    bool upgraded = true;
    EXPECT_EQ(ReadUpgradeAnswer(reader.get(), peer.Io(), kKey, &upgraded), row.status);
    EXPECT_EQ(upgraded, row.upgraded);
  }
}

TEST(WsUpgrade, FramesAfterTheHeadStayForTheReader) {
  // The server's first frame arrives in the same read as the head.
  auto reader = std::make_unique<WsReader>();
  MemoryPeer peer;
  // The length 5 counts 0x82 (final binary frame), 0x03 (three payload bytes) and "Wab". The W
  // also ends the \x03 escape: a or b directly after it would be read as further hex digits.
  peer.bytes =
      Answer("HTTP/1.1 101 Switching Protocols", kGoodHeaders) + std::string("\x82\x03Wab", 5);
  bool upgraded = false;
  ASSERT_EQ(ReadUpgradeAnswer(reader.get(), peer.Io(), kKey, &upgraded), 101);
  ASSERT_TRUE(upgraded);
  uint8_t buf[16];
  uint32_t got = 0;
  WsPiece piece = WsPiece::kOther;
  // This must be the reader that took the head, since the frame's bytes may already have left the
  // peer and sit in the reader.
  ASSERT_EQ(ReadWsPiece(reader.get(), peer.Io(), buf, sizeof buf, &got, &piece), 1);
  EXPECT_EQ(piece, WsPiece::kMessage);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "Wab");
}

TEST(WsUpgrade, HeadLongerThanTheLimitIsNoUpgrade) {
  auto reader = std::make_unique<WsReader>();
  MemoryPeer peer;
  // The filler value alone is as long as the limit, so the closing blank line falls beyond it
  // whatever the other headers add up to.
  peer.bytes = Answer("HTTP/1.1 101 Switching Protocols",
                      kGoodHeaders + "X-Filler: " + std::string(kMaxAnswerHeadBytes, 'x') + "\r\n");
  bool upgraded = true;
  // The status line lies well inside the limit, so 101 is still reported although the upgrade is
  // refused.
  EXPECT_EQ(ReadUpgradeAnswer(reader.get(), peer.Io(), kKey, &upgraded), 101);
  EXPECT_FALSE(upgraded);
  EXPECT_EQ(peer.at, kMaxAnswerHeadBytes);  // nothing read past the limit
}

TEST(WsUpgrade, RequestTextAndRefusedAuthLines) {
  char out[kUpgradeRequestBytes];
  const uint32_t n =
      FormatUpgradeRequest(u"Authorization: Bearer 0123\r\n", "127.0.0.1:8080", kKey, out);
  ASSERT_GT(n, 0u);
  // Compares the whole text, so the order of the headers counts too. The authorization line goes
  // in last with its own line end, followed by the blank line.
  EXPECT_EQ(std::string(out, n),
            std::string("GET /call HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: ") +
                kClientUserAgent +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey +
                "\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer 0123\r\n\r\n");
  const char16_t* refused[] = {
      u"Authorization: Bearer 0123",                 // no line end
      u"Authorization: Bearer 01\r\nX-Evil: 1\r\n",  // a second header smuggled in
      u"Authorization: Bearer 01\n\r\n",             // a bare line feed
      u"Authorization: Bearer \x00e9\r\n",           // not ASCII
      u"Authorization: Bearer \x007f\r\n",           // DEL
  };
  for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    EXPECT_EQ(FormatUpgradeRequest(refused[i], "h", kKey, out), 0u) << "refused line " << i;
  }
  // Filled up to kAuthHeaderUnits - 3 units, so the line end brings it to kAuthHeaderUnits - 1,
  // the longest line accepted. One more k makes it kAuthHeaderUnits long and it is refused.
  std::u16string longest = u"Authorization: Bearer ";
  while (longest.size() < kAuthHeaderUnits - 3) longest += u'k';
  EXPECT_GT(FormatUpgradeRequest((longest + u"\r\n").c_str(), "h", kKey, out), 0u);
  EXPECT_EQ(FormatUpgradeRequest((longest + u"k\r\n").c_str(), "h", kKey, out), 0u);
}

// A server frame (unmasked) with `opcode` and `payload`, FIN as given.
std::string Frame(uint8_t opcode, const std::string& payload, bool final = true) {
  uint8_t head[kMaxFrameHeaderBytes];
  // The null argument asks for a header without a mask. The header grows with the payload: "Vabc"
  // takes 2 bytes, a payload of 70000 takes 10.
  const uint32_t n = EncodeWsFrameHeader(opcode, payload.size(), nullptr, head);
  if (!final) head[0] &= static_cast<uint8_t>(~kWsFinBit);
  return std::string(reinterpret_cast<char*>(head), n) + payload;
}

struct Piece {
  // 1 when a piece was delivered, 0 when the read failed.
  int ok;
  WsPiece piece;
  std::string bytes;
};
// Only `ok` is compared for a failed piece; the other two values are fillers.
const Piece kFailed = {0, WsPiece::kOther, ""};

// Reads pieces of at most `capacity` bytes until one fails or `count` came.
std::vector<Piece> ReadPieces(MemoryPeer& peer, uint32_t capacity, int count) {
  // One reader serves all the pieces, because whether a message is still open and which bytes are
  // already buffered must carry over between calls.
  auto reader = std::make_unique<WsReader>();
  std::vector<Piece> out;
  std::vector<uint8_t> buf(capacity);
  for (int i = 0; i < count; ++i) {
    uint32_t got = 0;
    WsPiece piece = WsPiece::kOther;
    const int ok = ReadWsPiece(reader.get(), peer.Io(), buf.data(), capacity, &got, &piece);
    // Copied out at once, since the next call writes into the same buffer. A failed read is stored
    // too, before the loop ends, so the caller finds it as the last element.
    out.push_back({ok, piece, std::string(reinterpret_cast<char*>(buf.data()), got)});
    if (ok == 0) break;
  }
  return out;
}

TEST(WsReader, PiecesPingsAndViolations) {
  // Too long for a 16-bit length, so its header carries the 64-bit form. At a capacity of 30000 it
  // comes as 30000, 30000 and 10000 bytes, and just the last piece ends the message.
  const std::string big(70000, 'v');
  struct Row {
    const char* what;
    std::string stream;
    uint32_t capacity;
    size_t chunk;
    std::vector<Piece> want;
    std::vector<std::string> pongs;
  } rows[] = {
      {"one message", Frame(kWsOpBinary, "Vabc"), 64, 0, {{1, WsPiece::kMessage, "Vabc"}}, {}},
      {"byte by byte", Frame(kWsOpBinary, "Vabc"), 64, 1, {{1, WsPiece::kMessage, "Vabc"}}, {}},
      {"larger than the buffer, in pieces of the capacity",
       Frame(kWsOpBinary, big),
       30000,
       0,
       {{1, WsPiece::kFragment, big.substr(0, 30000)},
        {1, WsPiece::kFragment, big.substr(30000, 30000)},
        {1, WsPiece::kMessage, big.substr(60000)}},
       {}},
      {"fragments with a ping between",
       Frame(kWsOpBinary, "Va", false) + Frame(kWsOpPing, "p1") + Frame(kWsOpContinuation, "bc"),
       64,
       0,
       {{1, WsPiece::kFragment, "Va"}, {1, WsPiece::kMessage, "bc"}},
       {"p1"}},
      {"pong skipped, empty fragment, empty final",
       Frame(kWsOpPong, "x") + Frame(kWsOpBinary, "", false) + Frame(kWsOpContinuation, ""),
       64,
       0,
       {{1, WsPiece::kMessage, ""}},
       {}},
      {"text ends the connection", Frame(kWsOpText, "hi"), 64, 0, {{1, WsPiece::kOther, ""}}, {}},
      {"close ends the connection",
       Frame(kWsOpClose, std::string("\x03\xe8", 2)),
       64,
       0,
       {{1, WsPiece::kOther, ""}},
       {}},
      {"masked server frame", std::string("\x82\x81\x01\x02\x03\x04x", 7), 64, 0, {kFailed}, {}},
      {"reserved bit", std::string("\xC2\x01x", 3), 64, 0, {kFailed}, {}},
      {"continuation without a message", Frame(kWsOpContinuation, "x"), 64, 0, {kFailed}, {}},
      {"new message inside one",
       Frame(kWsOpBinary, "a", false) + Frame(kWsOpBinary, "b"),
       64,
       0,
       {{1, WsPiece::kFragment, "a"}, kFailed},
       {}},
      {"unknown opcode", Frame(0x3, "x"), 64, 0, {kFailed}, {}},
      {"ping longer than 125",
       std::string("\x89\x7E\x00\x7E", 4) + std::string(126, 'p'),
       64,
       0,
       {kFailed},
       {}},
      {"stream ends inside a payload",
       Frame(kWsOpBinary, "Vabc").substr(0, 4),
       64,
       0,
       {kFailed},
       {}},
      {"stream ends inside a header", std::string("\x82\x7E\x01", 3), 64, 0, {kFailed}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryPeer peer;
    peer.bytes = row.stream;
    peer.chunk = row.chunk;
    // Eight is more than any row wants, so reading usually runs on past the wanted pieces; what
    // comes after them is not compared.
    const std::vector<Piece> got = ReadPieces(peer, row.capacity, 8);
    ASSERT_GE(got.size(), row.want.size());
    for (size_t i = 0; i < row.want.size(); ++i) {
      EXPECT_EQ(got[i].ok, row.want[i].ok) << "piece " << i;
      if (row.want[i].ok == 0) break;
      EXPECT_EQ(got[i].piece, row.want[i].piece) << "piece " << i;
      EXPECT_EQ(got[i].bytes, row.want[i].bytes) << "piece " << i;
    }
    // Checked for each row, so the rows with an empty list also show that no pong went out, as for
    // the ping that is too long.
    EXPECT_EQ(peer.pongs, row.pongs);
  }
}

TEST(WsReader, WhatArrivedTogetherIsReadOnce) {
  // A call's picture (about 17 KB) with an audio message behind it, all
  // there at once: one read of the transport for both, and both whole.
  const std::string picture = "V" + std::string(17500, 'p');
  const std::string audio = "A" + std::string(1281, 'a');
  MemoryPeer peer;
  peer.bytes = Frame(kWsOpBinary, picture) + Frame(kWsOpBinary, audio);
  // Stops after two pieces: a third would go back to the transport and raise `reads`. The capacity
  // must hold the whole picture, or it would come as fragments.
  const std::vector<Piece> got = ReadPieces(peer, static_cast<uint32_t>(kMaxDownMessageBytes), 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].piece, WsPiece::kMessage);
  EXPECT_EQ(got[0].bytes, picture);
  EXPECT_EQ(got[1].piece, WsPiece::kMessage);
  EXPECT_EQ(got[1].bytes, audio);
  // Both frames come to 18791 bytes, 17501 + 4 and 1282 + 4, and the first read has to take them
  // all.
  EXPECT_EQ(peer.reads, 1);
}

TEST(WsReader, FloodOfPingsMeetsTheTimeOut) {
  // Every ping is answered, yet the piece ends when its time is up even
  // though bytes keep coming.
  MemoryPeer peer;
  for (int i = 0; i < 100; ++i) peer.bytes += Frame(kWsOpPing, "");
  // Lies behind 200 bytes of pings, so a reader that ignored the expiry would reach it and return
  // 1.
  peer.bytes += Frame(kWsOpBinary, "late");
  peer.chunk = 2;  // one ping per read
  peer.readsBeforeExpiry = 10;
  const std::vector<Piece> got = ReadPieces(peer, 64, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ok, 0);
  // Each of the ten reads brings one two-byte ping. The tenth is still answered before the expiry
  // ends the piece.
  EXPECT_EQ(peer.pongs.size(), 10u);
}

TEST(WsReader, FailedPongEndsTheReceive) {
  MemoryPeer peer;
  // The message behind the ping is complete, so a reader that ignored the failed pong would
  // deliver "V" and return 1.
  peer.bytes = Frame(kWsOpPing, "p") + Frame(kWsOpBinary, "V");
  peer.pongFails = true;
  const std::vector<Piece> got = ReadPieces(peer, 64, 1);
  EXPECT_EQ(got[0].ok, 0);
}

}  // namespace
}  // namespace orvalen
