// Published vectors for the base primitives; the same binary runs natively
// and, cross-built, under Wine, so both platforms' definitions meet them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/base64.h"
#include "base/random.h"
#include "base/sha1.h"
#include "base/ticks.h"
#include "base/utf.h"

using namespace orvalen;

namespace {

// Writes the high half of each byte first, in lower case, so 0xA9 becomes "a9" and the result
// compares directly with the digests in the table.
std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string Sha1Hex(const std::string& in) {
  uint8_t d[kSha1Bytes];
  Sha1(in.data(), in.size(), d);
  return Hex(d, sizeof d);
}

// Builds the string from the returned length, which leaves out the terminator. The buffer serves
// inputs of up to 189 bytes (252 characters and the terminator); a refusal returns 0 and so looks
// like the result for empty input.
std::string B64(const std::string& in) {
  char out[256];
  const size_t n = Base64Encode(in.data(), in.size(), out, sizeof out);
  return std::string(out, n);
}

}  // namespace

// The lengths exercise the padding: 3 bytes fit in one 64-byte block, the 56-byte text leaves no
// room for the marker and the 8-byte length and needs a second block, and the million bytes run
// through many blocks.
TEST(Sha1, Fips180Vectors) {
  struct Row {
    std::string in;
    const char* digest;
  } rows[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // A failure prints the input's length, since the last input is far too long to print.
  for (const Row& r : rows) EXPECT_EQ(Sha1Hex(r.in), r.digest) << r.in.size() << " bytes";
}

// The rows cover each remainder of the length divided by 3, hence two, one and no padding
// characters.
TEST(Base64, Rfc4648Vectors) {
  const char* rows[][2] = {{"", ""},
                           {"f", "Zg=="},
                           {"fo", "Zm8="},
                           {"foo", "Zm9v"},
                           {"foob", "Zm9vYg=="},
                           {"fooba", "Zm9vYmE="},
                           {"foobar", "Zm9vYmFy"}};
  for (const auto& r : rows) EXPECT_EQ(B64(r[0]), r[1]) << r[0];
  // These bits split into the values 62, 63, 62, 63, the last two digits of the alphabet, which
  // the text rows above do not reach.
  const unsigned char high[] = {0xFB, 0xFF, 0xBF};
  char out[8];
  ASSERT_EQ(Base64Encode(high, 3, out, sizeof out), 4u);
  EXPECT_STREQ(out, "+/+/");
}

// A return of 0 alone would not show whether the encoder had begun to write; the 'x' still in the
// first byte does.
TEST(Base64, RefusesShortOutputWithoutWriting) {
  char out[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(Base64Encode("foob", 4, out, sizeof out), 0u);  // needs 8 + 1
  EXPECT_EQ(out[0], 'x');
  char exact[5];
  EXPECT_EQ(Base64Encode("foo", 3, exact, sizeof exact), 4u);  // 4 + terminator fits
  EXPECT_STREQ(exact, "Zm9v");
}

TEST(Sha1, WebSocketAcceptExample) {
  // RFC 6455 section 1.3: key "dGhlIHNhbXBsZSBub25jZQ==".
  const std::string in = "dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  uint8_t d[kSha1Bytes];
  // The raw 20 digest bytes are encoded, not their hex form: seven groups of three, the last one
  // padded, make 28 characters.
  Sha1(in.data(), in.size(), d);
  char out[32];
  ASSERT_EQ(Base64Encode(d, sizeof d, out, sizeof out), 28u);
  EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(SecureRandom, FillsEveryByteAndDiffers) {
  // Two 16-byte draws colliding, or a draw leaving a 256-byte buffer's
  // sentinel pattern intact, has odds far below any test's failure rate.
  uint8_t a[16] = {}, b[16] = {};
  SecureRandomBytes(a, sizeof a);
  SecureRandomBytes(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  uint8_t big[256];
  std::memset(big, 0xA5, sizeof big);
  SecureRandomBytes(big, sizeof big);
  int unchanged = 0;
  // A random byte may rightly be 0xA5, about one in 256, so a few matches are allowed. A tail of
  // 16 bytes left unfilled would already reach the limit.
  for (uint8_t v : big) unchanged += v == 0xA5;
  EXPECT_LT(unchanged, 16);
}

TEST(Ticks, MonotonicAndSleepWaits) {
  const uint64_t t0 = TickCount64();
  const uint32_t s0 = TickCount32();
  SleepMs(100);
  const uint64_t t1 = TickCount64();
  EXPECT_GE(t1 - t0, 80u);  // Windows ticks advance in ~16 ms steps
  // The unsigned 32-bit difference stays right when the tick wraps: from 0xFFFFFFF0 to 0x54 is
  // still 100.
  EXPECT_GE(static_cast<uint32_t>(TickCount32() - s0), 80u);
  // The upper bound is generous for a busy machine, yet a clock counting microseconds would exceed
  // it with about 100000.
  EXPECT_LT(t1 - t0, 10000u);
}

// The microsecond tick lies on the ms ticks' time line (audio block times
// from both are compared), within the ms tick's own step (~16 ms on Windows).
TEST(Ticks, MicrosecondsOnTheMillisecondTimeLine) {
  int64_t last = TickCountUs();
  for (int round = 0; round < 20; ++round) {
    const auto before = static_cast<int64_t>(TickCount64());
    // The reading is taken between two millisecond readings, so it must fall between them give or
    // take one coarse step: with before at 1000, anything from 983 ms up passes the lower check.
    const int64_t us = TickCountUs();
    const auto after = static_cast<int64_t>(TickCount64());
    EXPECT_GE(us / 1000, before - 17);
    EXPECT_LE(us / 1000, after + 17);
    // Carrying the last value across rounds also checks that the clock does not run backwards
    // between sleeps.
    EXPECT_GE(us, last);
    last = us;
    SleepMs(5);
  }
}

// maxUnits is the limit told to the converter, not the size of the real buffer, which is larger so
// that a write past the limit can be seen.
struct Utf8Case {
  const char* name;
  std::string in;
  size_t maxUnits;
  std::u16string expected;  // empty = conversion fails (returns 0)
};

// Conversion is all or nothing: "ab" before a cut-off sequence yields nothing, not "ab". Overlong
// forms must fail although their bits decode: C0 AF would give 0x2F, a slash. A surrogate pair
// counts as two units, so "abc" and an emoji need 5, and with a limit of 4 the whole text is
// refused rather than the pair split.
TEST(Utf8ToUtf16, StrictTable) {
  const Utf8Case rows[] = {
      {"ascii", "Guest", 64, u"Guest"},
      {"two-byte", "\xC3\xA9", 64, u"\u00E9"},
      {"three-byte", "\xE4\xB8\xAD", 64, u"\u4E2D"},
      {"four-byte to pair", "\xF0\x9F\x98\x80", 64, u"\U0001F600"},
      {"largest code point", "\xF4\x8F\xBF\xBF", 64, u"\U0010FFFF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 64, u""},
      {"overlong slash", "\xC0\xAF", 64, u""},
      {"overlong 3-byte", "\xE0\x80\xAF", 64, u""},
      {"overlong 4-byte", "\xF0\x80\x80\xAF", 64, u""},
      {"encoded lead surrogate", "\xED\xA0\x80", 64, u""},
      {"encoded trail surrogate", "\xED\xBF\xBF", 64, u""},
      {"lone continuation", "\x80", 64, u""},
      {"truncated 3-byte", "\xE4\xB8", 64, u""},
      {"truncated 4-byte at end", "ab\xF0\x9F\x98", 64, u""},
      {"bad continuation", "\xE4\x41\xAD", 64, u""},
      {"0xFF byte", "\xFF", 64, u""},
      {"empty", "", 64, u""},
      {"limit hit exactly", std::string(63, 'x'), 63, std::u16string(63, u'x')},
      {"one over the limit", std::string(64, 'x'), 63, u""},
      {"pair does not fit in last unit", "abc\xF0\x9F\x98\x80", 4, u""},
      {"pair fits exactly", "abc\xF0\x9F\x98\x80", 5, u"abc\U0001F600"},
      {"embedded NUL is a character", std::string("a\0b", 3), 64, std::u16string(u"a\0b", 3)},
  };
  for (const Utf8Case& r : rows) {
    char16_t out[128];
    std::fill(std::begin(out), std::end(out), u'#');
    const size_t n = Utf8ToUtf16(r.in.data(), r.in.size(), out, r.maxUnits);
    // Comparing by the returned count, not up to a zero, lets the row with an embedded NUL be
    // checked in full.
    EXPECT_EQ(std::u16string(out, n), r.expected) << r.name;
    // The unit just past the limit must keep its filler, even when the text fills the limit
    // exactly; the converter therefore adds no terminator there.
    EXPECT_EQ(out[r.maxUnits], u'#') << r.name << ": wrote past the limit";
  }
}

// maxBytes limits the UTF-8 output in bytes, so how many characters fit depends on the text.
struct Utf16Case {
  const char* name;
  std::u16string in;
  size_t maxBytes;
  std::string expected;  // empty = conversion fails
};

// A surrogate without its partner fails the whole text, also when good characters stand before or
// after it. The rows around 64 bytes fix the limit as inclusive.
TEST(Utf16ToUtf8, StrictTable) {
  const Utf16Case rows[] = {
      {"ascii", u"Media test", 64, "Media test"},
      {"two-byte", u"\u00E9", 64, "\xC3\xA9"},
      {"three-byte", u"\u4E2D", 64, "\xE4\xB8\xAD"},
      {"pair to four bytes", u"\U0001F600", 64, "\xF0\x9F\x98\x80"},
      {"unpaired lead", u"a\xD83D", 64, ""},
      {"unpaired lead before ascii", u"\xD83Dx", 64, ""},
      {"unpaired trail", u"\xDE00", 64, ""},
      {"empty", u"", 64, ""},
      // 21 CJK characters are 63 bytes, 22 are 66: the 64-byte name limit.
      {"21 CJK fit in 64", std::u16string(21, u'\u4E2D'), 64,
       [] {
         std::string s;
         for (int i = 0; i < 21; ++i) s += "\xE4\xB8\xAD";
         return s;
       }()},
      {"22 CJK exceed 64", std::u16string(22, u'\u4E2D'), 64, ""},
      {"limit hit exactly", std::u16string(64, u'y'), 64, std::string(64, 'y')},
      {"one over the limit", std::u16string(65, u'y'), 64, ""},
  };
  for (const Utf16Case& r : rows) {
    char out[160];
    // The filler lets the check below notice a byte written at the limit; the buffer is larger
    // than any limit in the table.
    std::fill(std::begin(out), std::end(out), '#');
    const size_t n = Utf16ToUtf8(r.in.data(), r.in.size(), out, r.maxBytes);
    EXPECT_EQ(std::string(out, n), r.expected) << r.name;
    EXPECT_EQ(out[r.maxBytes], '#') << r.name << ": wrote past the limit";
  }
}

// The count is in UTF-16 units and leaves out the terminating zero.
TEST(Utf16Length, StopsAtFirstZero) {
  EXPECT_EQ(Utf16Length(u""), 0u);
  EXPECT_EQ(Utf16Length(u"Guest"), 5u);
}
