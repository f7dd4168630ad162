// The client's receive path on hostile bytes from a server, fed straight
// into its pure parts: the upgrade answer check, the frame reader on the
// shared codec, message reassembly as the receive loop does it, and the
// decoders of what a message carries (JPEG pictures, UTF-8 names and
// titles). No socket and no thread: one input is one in-memory connection.
// First input byte, bit 0: 0 = the rest is the raw upgrade answer; 1 = a
// valid 101 answer, then the rest as the frame stream. Bits 1-7: the size
// of each read (0 = everything at once), so heads and frames also arrive
// split.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/utf.h"
#include "call/call_state.h"
#include "client/call_session.h"
#include "client/ws_reader.h"
#include "client/ws_upgrade.h"
#include "protocol/call_protocol.h"
#include "video/frame_codec.h"

namespace {

using namespace orvalen;

constexpr char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char kGoodAnswer[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

struct Input {
  const uint8_t* prefix;  // the valid answer, or nothing
  size_t prefixLength;
  const uint8_t* data;
  size_t length;
  size_t at;     // over prefix, then data
  size_t chunk;  // largest read; 0 = no limit
};

uint32_t Read(void* context, uint8_t* dst, uint32_t capacity) {
  Input* in = static_cast<Input*>(context);
  const size_t total = in->prefixLength + in->length;
  size_t n = total - in->at;
  if (in->chunk != 0 && n > in->chunk) n = in->chunk;
  if (n > capacity) n = capacity;
  for (size_t i = 0; i < n; ++i, ++in->at) {
    dst[i] = in->at < in->prefixLength ? in->prefix[in->at] : in->data[in->at - in->prefixLength];
  }
  return static_cast<uint32_t>(n);
}

bool Pong(void*, const uint8_t*, uint32_t) { return true; }
bool Expired(void*) { return false; }

WsReader gReader;
uint8_t gMessage[kMaxDownMessageBytes];
FrameCodec* gDecoder = nullptr;
VideoFrame gPicture;

// What the dispatch does with the bytes of one message.
void Consume(const uint8_t* message, uint32_t length) {
  const uint8_t kind = message[0];
  const uint8_t* data = message + kDownHeaderBytes;
  const uint32_t n = length - static_cast<uint32_t>(kDownHeaderBytes);
  char16_t text[kMaxNameBytes + 1];
  if (kind == kMsgVideo) {
    (void)DecodeJpeg(gDecoder, data, static_cast<int32_t>(n), &gPicture);
  } else if (kind == kMsgName || kind == kMsgWelcome) {
    (void)Utf8ToUtf16(reinterpret_cast<const char*>(data), n, text, kMaxNameBytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BeginCodecThread();
  gDecoder = CreateFrameCodec();
  if (gDecoder == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in{nullptr, 0, data + 1, size - 1, 0, static_cast<size_t>(data[0] >> 1)};
  if ((data[0] & 1) != 0) {
    in.prefix = reinterpret_cast<const uint8_t*>(kGoodAnswer);
    in.prefixLength = sizeof(kGoodAnswer) - 1;
  }
  gReader.inStart = gReader.inEnd = 0;
  gReader.frameLeft = 0;
  gReader.frameFinal = gReader.inMessage = false;
  const WsReaderIo io = {&in, Read, Pong, Expired};
  bool upgraded = false;
  if (ReadUpgradeAnswer(&gReader, io, kKey, &upgraded) != 101 || !upgraded) return 0;
  // The receive loop's rules: pieces gathered up to the buffer's size, a
  // message needs a kind and a slot below 4.
  uint32_t fill = 0;
  for (;;) {
    uint32_t got = 0;
    WsPiece piece = WsPiece::kOther;
    if (ReadWsPiece(&gReader, io, gMessage + fill, kMaxDownMessageBytes - fill, &got, &piece) ==
        0) {
      return 0;
    }
    fill += got;
    if (piece == WsPiece::kFragment) {
      if (fill > kMaxDownMessageBytes - 1) return 0;
      continue;
    }
    if (piece != WsPiece::kMessage || fill < kDownHeaderBytes || gMessage[1] > kMaxSlot) return 0;
    Consume(gMessage, fill);
    fill = 0;
  }
}
