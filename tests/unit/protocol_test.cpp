// Payload checks of the call protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/call_protocol.h"

namespace orvalen {
namespace {

// The one accepted key is 32 lowercase hex digits. A digit fewer, a digit more, one capital, the
// letter g and the empty string are each refused.
TEST(CallProtocol, SessionKey) {
  struct Row {
    const char* key;
    int ok;
  } rows[] = {
      {"0123456789abcdef0123456789abcdef", 1},  {"0123456789abcdef0123456789abcde", 0},  // 31
      {"0123456789abcdef0123456789abcdef0", 0},                                          // 33
      {"0123456789Abcdef0123456789abcdef", 0},  // upper case
      {"0123456789abcdeg0123456789abcdef", 0},  {"", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(IsSessionKey(r.key), r.ok) << r.key;
  EXPECT_EQ(IsSessionKey(nullptr), 0);
}

TEST(CallProtocol, DisplayName) {
  const std::string n64(64, 'x');
  const std::string n65(65, 'x');
  const auto* p64 = reinterpret_cast<const uint8_t*>(n64.data());
  EXPECT_EQ(IsValidDisplayName(p64, 64), 1);
  EXPECT_EQ(IsValidDisplayName(reinterpret_cast<const uint8_t*>(n65.data()), 65), 0);
  // The length argument decides, not the text behind it: the bytes accepted as 64 are refused as
  // 0.
  EXPECT_EQ(IsValidDisplayName(p64, 0), 0);
  const uint8_t tab[] = {'a', '\t', 'b'};
  EXPECT_EQ(IsValidDisplayName(tab, 3), 0);
  const uint8_t high[] = {0xD0, 0x98, 0x7F, ' '};  // Cyrillic byte pair, DEL, space
  // The two bytes above 0x7F and DEL pass, unlike the tab.
  EXPECT_EQ(IsValidDisplayName(high, 4), 1);
}

TEST(CallProtocol, JpegPayload) {
  // One byte longer than the limit, so the oversize call below stays inside the array. The rest is
  // zero: the right two leading bytes and a length of at least 5 are enough to pass.
  uint8_t buf[kMaxJpegBytes + 1] = {0xFF, 0xD8};
  EXPECT_EQ(IsJpegPayload(buf, 5), 1);
  EXPECT_EQ(IsJpegPayload(buf, 4), 0);
  EXPECT_EQ(IsJpegPayload(buf, kMaxJpegBytes), 1);
  EXPECT_EQ(IsJpegPayload(buf, kMaxJpegBytes + 1), 0);
  buf[1] = 0xD9;
  EXPECT_EQ(IsJpegPayload(buf, 5), 0);
}

}  // namespace
}  // namespace orvalen
