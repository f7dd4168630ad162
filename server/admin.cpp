// Admin sign-in, the session cookie, the limiter and the CSRF gate.
#include "server/admin.h"

#include <cstdio>
#include <cstring>

#include "server/connection.h"
#include "server/dashboard.h"
#include "server/http_request.h"

namespace orvalen {

// Holds the one admin session and the sign-in limiter, both global to the server, and the handlers
// that change them. HandleSignIn stores a token and its expiry; CookieSignsIn compares later
// cookies with it, and HandleGatedPost wants the same token as a form field before it runs an
// action. Signing out clears the token and the expiry.
AdminSession gSession;
LoginLimiter gLimiter;

namespace {

constexpr char kCookiePrefix[] = "ov=";
constexpr size_t kCookiePrefixChars = sizeof(kCookiePrefix) - 1;
constexpr size_t kSignInHeaderBytes = 160;  // the two sign-in header lines

void AnswerForbidden(Connection& c) { QueueResponse(c, "403 Forbidden", "", nullptr); }

void SignOut(Connection& c) {
  memset(gSession.token, 0, sizeof gSession.token);
  // An expiry of 0 makes CookieSignsIn refuse before it compares tokens.
  gSession.expiresAt = 0;
  QueueResponse(c, "303 See Other", "Location: /admin\r\nSet-Cookie: ov=; Path=/; Max-Age=0\r\n",
                nullptr);
}

}  // namespace

bool CookieSignsIn(const char* cookieHeader) {
  if (NowSeconds() >= gSession.expiresAt) return false;
  const char* p = cookieHeader;
  for (;;) {
    while (*p == ' ') ++p;
    const char* end = strchr(p, ';');
    const size_t pairLen = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    // The pair must be exactly 3 + 32 characters, which also bounds the copy below. A pair that
    // does not match is passed over, so a later one can still succeed.
    if (pairLen == kCookiePrefixChars + kSessionKeyChars &&
        strncmp(p, kCookiePrefix, kCookiePrefixChars) == 0) {
      char value[kTokenBytes];
      memcpy(value, p + kCookiePrefixChars, kSessionKeyChars);
      value[kSessionKeyChars] = 0;
      if (ConstantTimeEqual(value, gSession.token)) return true;
    }
    if (end == nullptr) return false;
    p = end + 1;
  }
}

void HandleSignIn(Connection& c, const HttpRequest& req) {
  const int64_t now = NowSeconds();
  // The window opens with the first attempt after the last one ran out. Once 20 failures are
  // counted, even the right password gets 429 until the 30 seconds are over.
  if (now - gLimiter.loginWindowStart >= kLoginWindowSeconds) {
    gLimiter.loginWindowStart = now;
    gLimiter.failedLogins = 0;
  } else if (gLimiter.failedLogins >= kMaxFailedLogins) {
    QueueResponse(c, "429 Too Many Requests", "Retry-After: 30\r\n", "Try again in 30 seconds.");
    return;
  }
  static char password[kFormValueBytes];
  const bool given = FindFormField(req.body, "password", password);
  const bool right = given && ConstantTimeEqual(password, gSettings.adminPassword);
  // The buffer is static and would keep the password after the request, so it is cleared before
  // either answer.
  memset(password, 0, sizeof password);
  if (!right) {
    gLimiter.failedLogins += 1;
    QueueResponse(c, "403 Forbidden", "", "Incorrect password. Go back and try again.");
    return;
  }
  gLimiter.failedLogins = 0;
  // Overwrites the only token, so the cookie of an earlier sign-in no longer matches.
  MakeHexToken(gSession.token);
  gSession.expiresAt = now + kSessionLifetimeSeconds;
  char headers[kSignInHeaderBytes];
  // With 32 token characters and "; Secure" this takes 125 characters and the zero, within the
  // 160.
  snprintf(headers, sizeof headers,
           "Location: /admin\r\nSet-Cookie: ov=%s; Path=/; HttpOnly; SameSite=Strict; "
           "Max-Age=28800%s\r\n",
           gSession.token, gSettings.publicMode ? "; Secure" : "");
  QueueResponse(c, "303 See Other", headers, nullptr);
}

void HandleGatedPost(Connection& c, const HttpRequest& req) {
  static char csrf[kFormValueBytes];
  // Comes before the path is looked at, so signing out needs the token too and an unknown path
  // without it gets 403.
  if (!req.signedIn || !FindFormField(req.body, "csrf", csrf) ||
      !ConstantTimeEqual(csrf, gSession.token)) {
    AnswerForbidden(c);
    return;
  }
  if (strcmp(req.path, "/logout") == 0) {
    SignOut(c);
  } else if (strcmp(req.path, "/create") == 0) {
    HandleCreateRoom(c, req);
  } else if (strcmp(req.path, "/manage") == 0) {
    HandleManageRoom(c, req);
  } else {
    AnswerBadRequest(c);
  }
}

void ResetAdminSession() {
  memset(&gSession, 0, sizeof gSession);
  memset(&gLimiter, 0, sizeof gLimiter);
}

}  // namespace orvalen
