// The shared WebSocket framing: one byte table read in both directions (the
// server's masked reader and the client's unmasked one), the encoder, the
// mask and the accept value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/ws_codec.h"

namespace orvalen {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kInvalid = kWsInvalid;
constexpr int32_t kMore = kWsNeedMore;

// One header as it arrives, and what each side's decoder answers for it.
struct HeaderRow {
  const char* what;
  Bytes bytes;
  int32_t asServer;  // DecodeWsFrameHeader(masked = true)
  int32_t asClient;  // DecodeWsFrameHeader(masked = false)
  uint8_t opcode;
  bool final;
  uint64_t payload;
};

const HeaderRow kHeaders[] = {
    {"empty", {}, kMore, kMore, 0, false, 0},
    {"one byte", {0x82}, kMore, kMore, 0, false, 0},
    {"unmasked text 5", {0x81, 0x05}, kInvalid, 2, kWsOpText, true, 5},
    {"masked text 5", {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d}, 6, kInvalid, kWsOpText, true, 5},
    {"masked, key not all there", {0x82, 0x85, 0x37, 0xfa}, kMore, kInvalid, 0, false, 0},
    {"fragment start", {0x01, 0x03}, kInvalid, 2, kWsOpText, false, 3},
    {"continuation, final", {0x80, 0x02}, kInvalid, 2, kWsOpContinuation, true, 2},
    {"16-bit length 256", {0x82, 0x7E, 0x01, 0x00}, kInvalid, 4, kWsOpBinary, true, 256},
    {"16-bit length cut", {0x82, 0x7E, 0x01}, kInvalid, kMore, 0, false, 0},
    {"masked 16-bit length",
     {0x82, 0xFE, 0x01, 0x00, 1, 2, 3, 4},
     8,
     kInvalid,
     kWsOpBinary,
     true,
     256},
    {"64-bit length 65536",
     {0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0},
     kInvalid,
     10,
     kWsOpBinary,
     true,
     65536},
    {"64-bit length cut", {0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0}, kInvalid, kMore, 0, false, 0},
    {"64-bit length with the top bit",
     {0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0},
     kInvalid,
     kInvalid,
     0,
     false,
     0},
    {"masked 64-bit length 70000",
     {0x02, 0xFF, 0, 0, 0, 0, 0, 1, 0x11, 0x70, 9, 9, 9, 9},
     14,
     kInvalid,
     kWsOpBinary,
     false,
     70000},
    {"reserved bit", {0xC2, 0x80}, kInvalid, kInvalid, 0, false, 0},
    {"ping 125", {0x89, 0xFD, 0, 0, 0, 0}, 6, kInvalid, kWsOpPing, true, 125},
    {"ping 126 (too long)", {0x89, 0x7E, 0x00, 0x7E}, kInvalid, kInvalid, 0, false, 0},
    {"fragmented ping", {0x09, 0x00}, kInvalid, kInvalid, 0, false, 0},
    {"close with status", {0x88, 0x02}, kInvalid, 2, kWsOpClose, true, 2},
    {"pong, masked, empty", {0x8A, 0x80, 1, 2, 3, 4}, 6, kInvalid, kWsOpPong, true, 0},
};

TEST(WsCodec, HeaderTableBothDirections) {
  for (const HeaderRow& row : kHeaders) {
    for (const bool server : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (server ? " (server)" : " (client)"));
      WsFrameHeader h{};
      const int32_t want = server ? row.asServer : row.asClient;
      const int32_t got =
          DecodeWsFrameHeader(row.bytes.data(), row.bytes.size(), server, kMaxFramePayload, &h);
      ASSERT_EQ(got, want);
      if (got <= 0) continue;
      EXPECT_EQ(h.opcode, row.opcode);
      EXPECT_EQ(h.final, row.final);
      EXPECT_EQ(h.payloadLength, row.payload);
      if (server) EXPECT_EQ(0, std::memcmp(h.mask, row.bytes.data() + got - 4, 4));
      // Every shorter prefix needs more bytes: no answer before the header is there.
      for (size_t cut = 0; cut < static_cast<size_t>(got); ++cut) {
        EXPECT_EQ(DecodeWsFrameHeader(row.bytes.data(), cut, server, kMaxFramePayload, &h), kMore)
            << "cut at " << cut;
      }
    }
  }
}

TEST(WsCodec, PayloadLimitIsAnsweredBeforeTheMaskArrives) {
  // The server's reader limits a frame to what its message buffer still
  // holds; a longer one is refused at its length field.
  const uint8_t header[] = {0x82, 0xFE, 0x01, 0x00};  // 256 bytes, mask key not yet here
  WsFrameHeader h{};
  EXPECT_EQ(DecodeWsFrameHeader(header, sizeof header, true, 255, &h), kInvalid);
  EXPECT_EQ(DecodeWsFrameHeader(header, sizeof header, true, 256, &h), kMore);
}

TEST(WsCodec, EncoderRoundTripsThroughTheDecoder) {
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  struct Row {
    uint8_t opcode;
    uint64_t length;
    bool masked;
    Bytes want;
  } rows[] = {
      {kWsOpBinary, 0, false, {0x82, 0x00}},
      {kWsOpPong, 5, false, {0x8A, 0x05}},
      {kWsOpBinary, 125, false, {0x82, 0x7D}},
      {kWsOpBinary, 126, false, {0x82, 0x7E, 0x00, 0x7E}},
      {kWsOpBinary, 65535, false, {0x82, 0x7E, 0xFF, 0xFF}},
      {kWsOpBinary, 65536, false, {0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}},
      {kWsOpText, 5, true, {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d}},
      {kWsOpClose, 2, true, {0x88, 0x82, 0x37, 0xfa, 0x21, 0x3d}},
      {kWsOpBinary, 65538, true, {0x82, 0xFF, 0, 0, 0, 0, 0, 1, 0, 2, 0x37, 0xfa, 0x21, 0x3d}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.opcode) + " / " + std::to_string(row.length));
    uint8_t out[kMaxFrameHeaderBytes];
    const uint32_t n = EncodeWsFrameHeader(row.opcode, row.length, row.masked ? key : nullptr, out);
    EXPECT_EQ(Bytes(out, out + n), row.want);
    WsFrameHeader h{};
    ASSERT_EQ(DecodeWsFrameHeader(out, n, row.masked, kMaxFramePayload, &h),
              static_cast<int32_t>(n));
    EXPECT_EQ(h.opcode, row.opcode);
    EXPECT_TRUE(h.final);
    EXPECT_EQ(h.payloadLength, row.length);
  }
}

TEST(WsCodec, MaskInOneGoOrInPieces) {
  // "Hello" masked with 37 fa 21 3d, as in the protocol's own example.
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  const Bytes masked = {0x7f, 0x9f, 0x4d, 0x51, 0x58};
  Bytes data = {'H', 'e', 'l', 'l', 'o'};
  MaskWsPayload(data.data(), data.size(), key, 0);
  EXPECT_EQ(data, masked);
  // A longer payload masked in uneven pieces equals the one-go result, and
  // masking twice gives the bytes back.
  Bytes whole(1000);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i * 7);
  Bytes once = whole;
  MaskWsPayload(once.data(), once.size(), key, 0);
  Bytes pieces = whole;
  size_t at = 0;
  for (const size_t step : {1, 3, 8, 13, 500, 475}) {
    MaskWsPayload(pieces.data() + at, step, key, at);
    at += step;
  }
  ASSERT_EQ(at, whole.size());
  EXPECT_EQ(pieces, once);
  MaskWsPayload(once.data(), once.size(), key, 0);
  EXPECT_EQ(once, whole);
}

TEST(WsCodec, AcceptValueOfTheExampleKey) {
  char accept[kAcceptValueChars + 1];
  ComputeAcceptValue("dGhlIHNhbXBsZSBub25jZQ==", accept);
  EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
}  // namespace orvalen
