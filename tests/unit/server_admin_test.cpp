// Sign-in, the limiter window, the session cookie, the CSRF gate and the
// dashboard's pages and actions.
#include <string>

#include "server/admin.h"
#include "tests/unit/server_fixture.h"

namespace orvalen::test {
namespace {

// The body is sent exactly as given, so callers percent-encode it themselves. Content-Length is
// counted from it, and an empty cookie leaves the Cookie header out altogether, which is how a
// request without a session is made.
std::string Post(const std::string& path, const std::string& body, const std::string& cookie = "") {
  std::string r = "POST " + path + " HTTP/1.1\r\nHost: x\r\n";
  if (!cookie.empty()) r += "Cookie: " + cookie + "\r\n";
  return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Helpers for talking to the admin pages as a browser would. Requests go in as raw bytes and
// answers come back as raw text, while the tests read gSession, gLimiter and gRooms directly to
// see what a request changed.
class AdminTest : public ServerTest {
 protected:
  // Sends one request on a fresh connection and returns what was queued.
  static std::string Request(const std::string& bytes) {
    Connection& c = Open(0);
    Feed(c, bytes);
    EXPECT_EQ(c.responseDone, 1);
    return Drain(c);
  }
  static std::string Status(const std::string& answer) {
    // "HTTP/1.1 " is 9 characters long, so the text from there to the first carriage return is the
    // code and reason, such as "303 See Other".
    return answer.substr(9, answer.find('\r') - 9);
  }
  static std::string Body(const std::string& answer) {
    // The answer must contain the blank line that ends the headers. Without it, npos + 4 wraps
    // round to 3 and the result is most of the answer rather than an empty string.
    return answer.substr(answer.find("\r\n\r\n") + 4);
  }
  // Returns the token from gSession instead of parsing Set-Cookie. The same token serves as the
  // cookie value and as the csrf field, so one call gives a test both.
  static std::string SignIn() {
    const std::string a = Request(Post("/login", std::string("password=") + kTestPassword));
    EXPECT_EQ(Status(a), "303 See Other");
    return gSession.token;
  }
  // Takes the whole cookie text, name included, so that malformed cookies can be sent too.
  static std::string Page(const std::string& cookie) {
    return Request("GET /admin HTTP/1.1\r\nCookie: " + cookie + "\r\n\r\n");
  }
};

TEST_F(AdminTest, SignInHeadersAndSecureInPublicMode) {
  std::string a = Request(Post("/login", std::string("password=") + kTestPassword));
  // The match runs through the blank line, so it also proves that nothing follows Max-Age. Outside
  // public mode the cookie therefore has no Secure attribute.
  EXPECT_NE(a.find("\r\nLocation: /admin\r\nSet-Cookie: ov=" + std::string(gSession.token) +
                   "; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800\r\n\r\n"),
            std::string::npos)
      << a;
  EXPECT_EQ(gSession.expiresAt, gFakeNow + 28800);
  gSettings.publicMode = true;
  a = Request(Post("/login", std::string("password=") + kTestPassword));
  EXPECT_NE(a.find("Max-Age=28800; Secure\r\n\r\n"), std::string::npos) << a;
}

TEST_F(AdminTest, WrongPasswords) {
  const std::string right = kTestPassword;
  // The near misses are one character short, last character changed and one character extra. The
  // rest are an empty value, the wrong field name and an empty body. Six failures stay well under
  // the 20 that LimiterWindow needs before it is refused.
  for (const std::string& body :
       {std::string("password=") + right.substr(0, right.size() - 1),
        "password=" + right.substr(0, right.size() - 1) + "X", "password=" + right + "x",
        std::string("password="), std::string("other=") + right, std::string("")}) {
    SCOPED_TRACE(body);
    const std::string a = Request(Post("/login", body));
    EXPECT_EQ(Status(a), "403 Forbidden");
    EXPECT_EQ(Body(a), "Incorrect password. Go back and try again.");
  }
  EXPECT_EQ(gSession.expiresAt, 0);
}

TEST_F(AdminTest, LimiterWindow) {
  const std::string wrong = Post("/login", "password=nope");
  const std::string right = Post("/login", std::string("password=") + kTestPassword);
  const int64_t start = gFakeNow;
  // The clock moves after each request, so attempt i runs at start + (i - 1) / 2. The first three
  // fall on start and the last, i = 19, on start + 9.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Status(Request(wrong)), "403 Forbidden") << i;
    gFakeNow = start + i / 2;
  }
  gFakeNow = start + 29;
  // Even the right password is refused here, so the limiter must decide before a correct password
  // can open a session.
  std::string a = Request(right);
  EXPECT_EQ(Status(a), "429 Too Many Requests");
  EXPECT_NE(a.find("\r\nRetry-After: 30\r\n\r\nTry again in 30 seconds."), std::string::npos);
  EXPECT_EQ(gSession.expiresAt, 0);
  EXPECT_EQ(gLimiter.failedLogins, 20);  // refused attempts are not counted
  // This is only 21 seconds after the last failure at start + 9, so the 30 seconds cannot be
  // counted from the latest attempt.
  gFakeNow = start + 30;
  EXPECT_EQ(Status(Request(right)), "303 See Other");
}

TEST_F(AdminTest, RightPasswordResetsTheCount) {
  for (int i = 0; i < 5; ++i) (void)Request(Post("/login", "password=nope"));
  EXPECT_EQ(gLimiter.failedLogins, 5);
  SignIn();
  EXPECT_EQ(gLimiter.failedLogins, 0);
}

TEST_F(AdminTest, CookieForms) {
  const std::string t = SignIn();
  // The name must match exactly, case included, and spaces after a semicolon are skipped. The
  // value must match in full: one character less or more fails, and the last row keeps the right
  // length but has a space in place of the first character.
  struct Row {
    std::string cookie;
    bool signedIn;
  } rows[] = {
      {"ov=" + t, true},
      {"a=1; ov=" + t + "; b=2", true},
      {"a=1;ov=" + t + ";b=2", true},
      {"a=1;   ov=" + t, true},
      {"ov=" + t.substr(1), false},
      {"ov=" + t + "0", false},
      {"xov=" + t, false},
      {"OV=" + t, false},
      {"ov= " + t.substr(1), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cookie);
    EXPECT_EQ(Page(r.cookie).find("<h1>Meeting rooms</h1>") != std::string::npos, r.signedIn);
  }
  // A second Cookie header may carry it too.
  const std::string two =
      Request("GET /admin HTTP/1.1\r\nCookie: a=1\r\nCookie: ov=" + t + "\r\n\r\n");
  EXPECT_NE(two.find("<h1>Meeting rooms</h1>"), std::string::npos);
  // The clock lands exactly on expiresAt, so a session is already over at that second.
  gFakeNow += kSessionLifetimeSeconds;  // the session ends after 8 hours
  EXPECT_NE(Page("ov=" + t).find("<h1>Room admin</h1>"), std::string::npos);
}

TEST_F(AdminTest, Gate) {
  const std::string t = SignIn();
  const std::string cookie = "ov=" + t;
  // The wrong csrf row has the token's length, so a length check alone would not catch it. The
  // unknown path carries a valid cookie and csrf, passes the gate and gets 400 instead of 403.
  struct Row {
    const char* name;
    std::string request;
    const char* status;
  } rows[] = {
      {"no session", Post("/create", "csrf=" + t + "&title=x"), "403 Forbidden"},
      {"no csrf", Post("/create", "title=x", cookie), "403 Forbidden"},
      {"empty csrf", Post("/create", "csrf=&title=x", cookie), "403 Forbidden"},
      {"wrong csrf", Post("/create", "csrf=" + t.substr(1) + "0&title=x", cookie), "403 Forbidden"},
      {"unknown path", Post("/remove", "csrf=" + t, cookie), "400 Bad Request"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string a = Request(r.request);
    EXPECT_EQ(Status(a), r.status);
    if (std::string(r.status) == "403 Forbidden") {
      EXPECT_EQ(Body(a), "");
    }
  }
  // An expiresAt of 0 marks an unused room, so none of the refused requests created one.
  EXPECT_EQ(gRooms[0].expiresAt, 0);
}

// There is one session at a time: the second sign-in replaces the token, and the first stops
// working for pages and for posts.
TEST_F(AdminTest, SignOutAndASecondSignInEndTheOldSession) {
  const std::string first = SignIn();
  const std::string second = SignIn();
  EXPECT_NE(first, second);
  EXPECT_NE(Page("ov=" + first).find("<h1>Room admin</h1>"), std::string::npos);
  EXPECT_EQ(Status(Request(Post("/create", "csrf=" + first + "&title=x", "ov=" + first))),
            "403 Forbidden");
  const std::string out = Request(Post("/logout", "csrf=" + second, "ov=" + second));
  EXPECT_EQ(Status(out), "303 See Other");
  EXPECT_NE(out.find("\r\nLocation: /admin\r\nSet-Cookie: ov=; Path=/; Max-Age=0\r\n\r\n"),
            std::string::npos);
  for (const char* path : {"/create", "/manage", "/logout"}) {
    EXPECT_EQ(Status(Request(Post(path, "csrf=" + second + "&title=x", "ov=" + second))),
              "403 Forbidden")
        << path;
  }
}

TEST_F(AdminTest, DashboardPage) {
  const std::string t = SignIn();
  std::string page = Page("ov=" + t);
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8\r\n\r\n<!doctype html>"),
            std::string::npos);
  EXPECT_NE(page.find("<input type=hidden name=csrf value=" + t + ">"), std::string::npos);
  EXPECT_NE(page.find("<article>No active rooms. Create one to get a session key.</article>"
                      "<footer><a href=/admin>Refresh rooms</a>"),
            std::string::npos);

  // Four members occupy the room, one of them closing, and the card is expected to count 3.
  Room* r = CreateRoom("Retro");
  Joined(0 + 10, r, 0, "a");
  Joined(11, r, 1, "b");
  Member(12, r, 2);
  Joined(13, r, 3, "gone").closing = 1;
  // Minutes are rounded up: 61 seconds shows as 2 min, and exactly 60 as 1 min.
  r->expiresAt = gFakeNow + 61;
  page = Page("ov=" + t);
  const std::string card =
      "<article><div><strong>Retro</strong><small>3 / 4 connected &middot; 2 min "
      "left</small><code>" +
      std::string(r->key) + "</code></div>";
  EXPECT_NE(page.find(card), std::string::npos) << page;
  r->expiresAt = gFakeNow + 60;
  EXPECT_NE(Page("ov=" + t).find("&middot; 1 min left"), std::string::npos);
  EXPECT_EQ(Page("ov=" + t).find("No active rooms"), std::string::npos);
}

TEST_F(AdminTest, CreateRoomTitles) {
  const std::string t = SignIn();
  const std::string cookie = "ov=" + t;
  // The limit is 48 bytes after decoding: 46 letters plus %C3%A9, which decodes to two bytes, just
  // fits. A plus sign becomes a space, so "+++" is a blank title. A null stored value means the
  // title is not compared.
  struct Row {
    std::string field;
    const char* status;
    const char* stored;
  } rows[] = {
      {"title=Daily+stand+up", "303 See Other", "Daily stand up"},
      {"title=" + std::string(48, 'x'), "303 See Other", nullptr},
      {"title=" + std::string(46, 'x') + "%C3%A9", "303 See Other", nullptr},
      {"title=" + std::string(49, 'x'), "400 Bad Request", nullptr},
      {"title=a%3Cb", "400 Bad Request", nullptr},
      {"title=+++", "400 Bad Request", nullptr},
      {"title=", "400 Bad Request", nullptr},
      {"title=a%0Ab", "400 Bad Request", nullptr},
      {"title=a%2", "400 Bad Request", nullptr},
      {"name=x", "400 Bad Request", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.field);
    // Each row needs empty rooms, or one created by an earlier row would still be in gRooms[0] and
    // spoil the check below.
    ResetRooms();
    const std::string a = Request(Post("/create", "csrf=" + t + "&" + r.field, cookie));
    EXPECT_EQ(Status(a), r.status);
    const bool created = std::string(r.status) == "303 See Other";
    EXPECT_EQ(gRooms[0].expiresAt != 0, created);
    if (created) {
      EXPECT_NE(a.find("\r\nLocation: /admin\r\n\r\n"), std::string::npos);
    }
    if (!created) {
      EXPECT_EQ(Body(a),
                "Invalid request. Use a short room name without HTML punctuation, or refresh "
                "the dashboard.");
    }
    if (r.stored != nullptr) {
      EXPECT_STREQ(gRooms[0].title, r.stored);
    }
  }
  ResetRooms();
  // With every room taken, a valid title gets 409, which keeps a full server distinct from a bad
  // request.
  for (int i = 0; i < kMaxRooms; ++i) (void)CreateRoom("full");
  const std::string a = Request(Post("/create", "csrf=" + t + "&title=x", cookie));
  EXPECT_EQ(Status(a), "409 Conflict");
  EXPECT_EQ(Body(a), "All rooms are in use.");
}

TEST_F(AdminTest, ManageRoom) {
  const std::string t = SignIn();
  const std::string cookie = "ov=" + t;
  Room* r = CreateRoom("Managed");
  const std::string key = r->key;
  // The csrf and cookie are always valid here, so a 400 comes from the action's own fields and not
  // from the gate.
  auto manage = [&](const std::string& fields) {
    return Status(Request(Post("/manage", "csrf=" + t + "&" + fields, cookie)));
  };
  EXPECT_EQ(manage("key=" + key + "&act=restart"), "400 Bad Request");
  EXPECT_EQ(manage("key=" + key), "400 Bad Request");
  EXPECT_EQ(manage("act=end"), "400 Bad Request");
  // None of the three refused requests may have touched the room.
  EXPECT_EQ(std::string(r->key), key);
  EXPECT_EQ(manage("key=" + key + "&act=rotate"), "303 See Other");
  // Rotation changes the key inside the same Room, so both keys are kept as string copies to
  // compare and send later.
  const std::string rotated = r->key;
  EXPECT_NE(rotated, key);
  EXPECT_EQ(manage("key=" + key + "&act=end"), "400 Bad Request");  // the old key is gone
  // The fields are swapped here to show that their order does not matter.
  EXPECT_EQ(manage("act=end&key=" + rotated), "303 See Other");
  EXPECT_EQ(r->expiresAt, 0);
  // Once the room has ended, its latest key no longer finds it.
  EXPECT_EQ(manage("key=" + rotated + "&act=rotate"), "400 Bad Request");
}

}  // namespace
}  // namespace orvalen::test
