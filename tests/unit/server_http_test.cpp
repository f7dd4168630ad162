// The request parser, the router and the form decoder, fed as the loop
// feeds them: whole requests, one byte at a time and every truncation.
#include <string>

#include "server/http_request.h"
#include "tests/unit/server_fixture.h"

namespace orvalen::test {
namespace {

// Checks the HTTP side by feeding request bytes into a connection record and comparing the queued
// answer, mostly byte for byte. A request can end in three ways: answered, dropped with closing 1
// and an empty queue, or still waiting for more bytes with neither. The first helpers build the
// expected response head and requests of an exact size for the limit tests. Reopening record 0
// gives each case a blank connection. The form decoder is tested without a connection, because it
// works on plain strings.
std::string Head(const char* status, const std::string& extra = "") {
  // The blank line comes right after extra, so whatever is passed there must end with its own line
  // break. The header order matters, as answers are compared as whole strings.
  return std::string("HTTP/1.1 ") + status +
         "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: "
         "nosniff\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; "
         "style-src 'unsafe-inline'; frame-ancestors 'none'; form-action 'self'; base-uri "
         "'none'\r\n" +
         extra + "\r\n";
}

// A GET of /health whose head is exactly `total` bytes, padded by one header.
std::string HealthHeadOf(size_t total) {
  const std::string start = "GET /health HTTP/1.1\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  // The fixed parts take 33 bytes, so 8192 needs 8159 bytes of padding. A total below 33 would
  // wrap the unsigned subtraction.
  return start + std::string(total - start.size() - end.size(), 'p') + end;
}

// `total` bytes of a head that never ends.
std::string NoBlankLine(size_t total) {
  std::string s = "GET / HTTP/1.1\r\nX: ";
  // resize would also cut the string, so total has to be at least the 19 bytes of the opening
  // text.
  s.resize(total, 'a');
  return s;
}

using HttpParserTest = ServerTest;

TEST_F(HttpParserTest, LimitsAtAndPastTheEdge) {
  struct Row {
    std::string name;
    std::string request;
    bool dropped;        // closing, nothing queued
    std::string answer;  // expected queue when not dropped ("" = still waiting)
  };
  // Holds only the request line; each row adds its headers and the blank line.
  const std::string login = "POST /login HTTP/1.1\r\n";
  // Serves as a sign that the parser accepted the request and handed it on: an empty or
  // meaningless body gets this answer too. A row expecting it shows how much body the parser
  // waited for, as with the ignored header, where the length counts as 0 and the answer comes
  // without a body.
  const std::string wrongPassword =
      Head("403 Forbidden") + "Incorrect password. Go back and try again.";
  // Rows come in pairs around a limit where there is one: 8192 against 8193 bytes of head, 2048
  // against 2049 of body. A length that is too large or malformed is refused from the head alone,
  // before any body arrives. The lower-case length row promises 5 bytes and sends none, so it must
  // keep waiting.
  const Row rows[] = {
      {"head of 8192 bytes", HealthHeadOf(8192), false, Head("200 OK") + "ok"},
      {"head of 8193 bytes", HealthHeadOf(8193), true, ""},
      {"8192 bytes without blank line", NoBlankLine(8192), false, ""},
      {"8193 bytes without blank line", NoBlankLine(8193), true, ""},
      {"length 2048", login + "Content-Length: 2048\r\n\r\n" + std::string(2048, 'x'), false,
       wrongPassword},
      {"length 2049", login + "Content-Length: 2049\r\n\r\n", true, ""},
      {"length 02049", login + "Content-Length: 02049\r\n\r\n", true, ""},
      {"length 123456", login + "Content-Length: 123456\r\n\r\n", true, ""},
      {"length 12a", login + "Content-Length: 12a\r\n\r\n", true, ""},
      {"length with trailing space", login + "Content-Length: 12 \r\n\r\n", true, ""},
      {"length 00012 means 12", login + "Content-Length: 00012\r\n\r\npassword=abc", false,
       wrongPassword},
      {"empty length is 0", login + "Content-Length:\r\n\r\n", false, wrongPassword},
      {"lower-case name counts", login + "content-length: 5\r\n\r\n", false, ""},
      {"space before colon is ignored", login + "Content-Length : 5\r\n\r\n", false, wrongPassword},
      {"later length replaces earlier", login + "Content-Length: 3\r\nContent-Length: 0\r\n\r\n",
       false, wrongPassword},
      {"transfer-encoding", login + "Transfer-Encoding: identity\r\n\r\n", true, ""},
      {"no request line", "\r\n\r\n", true, ""},
      {"one word", "GET\r\n\r\n", true, ""},
      {"HEAD", "HEAD / HTTP/1.1\r\n\r\n", false, Head("405 Method Not Allowed")},
      {"lower-case get", "get / HTTP/1.1\r\n\r\n", false, Head("405 Method Not Allowed")},
      {"no version needed", "GET /health\r\n\r\n", false, Head("200 OK") + "ok"},
      {"bare LF line breaks", "GET /health HTTP/1.1\n\r\n\r\n", false, Head("200 OK") + "ok"},
      {"index file", "GET /index.html HTTP/1.1\r\n\r\n", false, Head("404 Not Found")},
      {"admin with slash", "GET /admin/ HTTP/1.1\r\n\r\n", false, Head("404 Not Found")},
      {"health with query", "GET /health?x HTTP/1.1\r\n\r\n", false, Head("404 Not Found")},
      {"lower-case download", "GET /orvalen.exe HTTP/1.1\r\n\r\n", false, Head("404 Not Found")},
      {"call without upgrade", "GET /call HTTP/1.1\r\n\r\n", false, Head("404 Not Found")},
      {"call with a body", "GET /call HTTP/1.1\r\nUpgrade: websocket\r\nContent-Length: 1\r\n\r\nx",
       false, Head("404 Not Found")},
      {"long path is cut", "GET /health" + std::string(200, 'x') + " HTTP/1.1\r\n\r\n", false,
       Head("404 Not Found")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Connection& c = Open(0);
    Feed(c, r.request);
    EXPECT_EQ(c.closing, r.dropped ? 1 : 0);
    EXPECT_EQ(Drain(c), r.answer);
    // Dropped and waiting rows both expect an empty queue, so responseDone follows from the answer
    // alone; closing tells the two apart.
    EXPECT_EQ(c.responseDone, r.answer.empty() ? 0 : 1);
  }
}

TEST_F(HttpParserTest, LandingPageForSlashAndQueries) {
  for (const char* path : {"/", "/?", "/?utm=1&x=2"}) {
    SCOPED_TRACE(path);
    Connection& c = Open(0);
    Feed(c, std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
    const std::string sent = Drain(c);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test: the head must match exactly, while the page after it is checked by samples.
    EXPECT_EQ(sent.rfind(Head("200 OK", "Content-Type: text/html; charset=utf-8\r\n"), 0), 0u);
    EXPECT_NE(sent.find("Come a<br>little <em>closer.</em>"), std::string::npos);
    EXPECT_NE(sent.find("href=/OrvalenSetup.exe download"), std::string::npos);
  }
  // A path cut to 127 characters still begins with "/?".
  Connection& c = Open(0);
  Feed(c, "GET /?" + std::string(300, 'q') + " HTTP/1.1\r\n\r\n");
  EXPECT_NE(Drain(c).find("<main>"), std::string::npos);
}

TEST_F(HttpParserTest, EveryTruncationWaitsAndOneByteFeedAnswersOnce) {
  const std::string body = "password=" + std::string(kTestPassword);
  const std::string request =
      "POST /login HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  // Stops one byte short of the full request, so every cut, whether in the request line, a header
  // or the 37-byte body, must leave the connection open and silent.
  for (size_t cut = 1; cut < request.size(); ++cut) {
    Connection& c = Open(0);
    Feed(c, request.substr(0, cut));
    ASSERT_EQ(c.closing, 0) << cut;
    ASSERT_EQ(c.txLen, 0) << cut;
  }
  // Fed a byte at a time, the search for the head's end resumes where the
  // last one stopped instead of starting over at byte 0.
  const size_t headLength = request.find("\r\n\r\n") + 4;
  Connection& c = Open(0);
  for (size_t i = 0; i < request.size(); ++i) {
    // Checked before each byte is fed, so an answer is allowed only after the last one.
    ASSERT_EQ(c.txLen, 0) << "answered early at byte " << i;
    Feed(c, request.substr(i, 1));
    // Holds only while the head is incomplete: i + 1 bytes have arrived, and from headLength on
    // the search is over and the body is being awaited.
    if (i + 1 < headLength) ASSERT_EQ(c.headScanned, c.rxLen) << "byte " << i;
  }
  const std::string sent = Drain(c);
  EXPECT_EQ(sent.rfind("HTTP/1.1 303 See Other\r\n", 0), 0u);
  EXPECT_EQ(c.responseDone, 1);
  // The finished request has left the receive buffer, so its bytes cannot be parsed a second time.
  EXPECT_EQ(c.rxLen, 0);
}

TEST(FormField, Decoding) {
  struct Row {
    const char* body;
    const char* name;
    bool found;
    const char* value;
  } rows[] = {
      {"a=1&b=2", "b", true, "2"},
      {"ab=1&b=%41+c", "b", true, "A c"},
      {"b=&b=2", "b", false, ""},
      {"b=%4", "b", false, ""},
      {"b=%4g", "b", false, ""},
      {"b=x%00y", "b", false, ""},
      {"b=%e2%82%AC", "b", true, "\xe2\x82\xac"},
      {"bb=1", "b", false, ""},
      {"B=1", "b", false, ""},
      {"b", "b", false, ""},
      {"x=1&&b=3&", "b", true, "3"},
      {"b=a=b", "b", true, "a=b"},
      {"", "b", false, ""},
  };
  // The first field with the exact name decides, so "b=&b=2" fails on its empty value instead of
  // trying the second. Escapes need two hex digits in either case, and %00 is refused because the
  // value is a C string that would end there. Only the first equals sign separates name from
  // value, and empty pieces between ampersands are skipped.
  for (const Row& r : rows) {
    char out[kFormValueBytes];
    SCOPED_TRACE(r.body);
    EXPECT_EQ(FindFormField(r.body, r.name, out), r.found);
    // out starts uninitialised, so a failed lookup must itself write the empty string, even when
    // part of the value was already decoded, as in "b=x%00y".
    EXPECT_STREQ(out, r.value);
  }
}

TEST(FormField, ValueLimit) {
  char out[kFormValueBytes];
  const std::string ok = "v=" + std::string(511, 'x');
  EXPECT_TRUE(FindFormField(ok.c_str(), "v", out));
  EXPECT_EQ(strlen(out), 511u);
  // The limit counts decoded bytes: 513 characters of input, but %41 becomes a single byte, giving
  // 511 again.
  const std::string encoded = "v=" + std::string(510, 'x') + "%41";
  EXPECT_TRUE(FindFormField(encoded.c_str(), "v", out));
  // A value of 512 bytes leaves no room for the terminator; it is refused and out emptied, not cut
  // to 511.
  const std::string over = "v=" + std::string(512, 'x');
  EXPECT_FALSE(FindFormField(over.c_str(), "v", out));
  EXPECT_STREQ(out, "");
}

}  // namespace
}  // namespace orvalen::test
