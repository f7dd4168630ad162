// Admin sign-in: the single AdminSession, the session cookie check, the
// global sign-in limiter, sign-out and the CSRF gate in front of every
// dashboard action.
#pragma once
#include <cstdint>

#include "server/rooms.h"

namespace orvalen {

struct Connection;
struct HttpRequest;

constexpr int64_t kSessionLifetimeSeconds = 28800;  // 8 hours, also the cookie's Max-Age
constexpr int64_t kLoginWindowSeconds = 30;
constexpr int32_t kMaxFailedLogins = 20;  // per window, server-wide

struct AdminSession {
  char token[kTokenBytes];  // cookie value and CSRF token; empty when signed out
  int64_t expiresAt;        // s, wall clock; 0 when nobody is signed in
};

struct LoginLimiter {
  int32_t failedLogins;      // wrong passwords counted in the current window
  int64_t loginWindowStart;  // s, start of the current 30-second window
};

extern AdminSession gSession;
extern LoginLimiter gLimiter;

// True when one Cookie header value carries the live session's "ov" cookie.
[[nodiscard]] bool CookieSignsIn(const char* cookieHeader);

// POST "/login".
void HandleSignIn(Connection& c, const HttpRequest& req);

// Every other POST: the session and CSRF gate, then "/logout" here and
// "/create" and "/manage" in the dashboard.
void HandleGatedPost(Connection& c, const HttpRequest& req);

void ResetAdminSession();

}  // namespace orvalen
