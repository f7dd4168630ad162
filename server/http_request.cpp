// HTTP/1.1 request parsing and routing for plain connections. The parser
// copies the head into one scratch area, never allocates, and answers one
// of: incomplete, complete, invalid.
#include "server/http_request.h"

#include <cstring>

#include "server/admin.h"
#include "server/connection.h"
#include "server/dashboard.h"
#include "server/pages.h"
#include "server/relay.h"

namespace orvalen {

namespace {

// The head copy, NUL-terminated; line breaks are replaced by 0 bytes so
// header values can be used in place.
char gHeadScratch[kMaxHeadBytes + 1];

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f'; }
bool IsLineBreak(char ch) { return ch == '\r' || ch == '\n'; }

char LowerAscii(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; }

// ASCII case-insensitive comparison of `n` bytes of `text` with `word`.
bool NameIs(const char* text, size_t n, const char* word) {
  if (strlen(word) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (LowerAscii(text[i]) != LowerAscii(word[i])) return false;
  }
  return true;
}

bool EqualsIgnoreCase(const char* text, const char* word) {
  return NameIs(text, strlen(text), word);
}

// Index of the first CR LF CR LF in the n bytes, or -1. *scanned is how
// many of them an earlier call searched in vain: the search goes on where
// that one stopped (three bytes back, for a break split across receives),
// so a head that arrives a byte at a time is read once, not once per byte.
int32_t FindHeadEnd(const uint8_t* p, int32_t n, int32_t* scanned) {
  if (*scanned > n) *scanned = 0;  // the buffer was emptied since
  for (int32_t i = *scanned > 3 ? *scanned - 3 : 0; i + 3 < n; ++i) {
    if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') return i;
  }
  *scanned = n;
  return -1;
}

// Copies the next whitespace-separated word of *p into out (cut to cap - 1
// characters). Returns false when the line has no further word.
bool NextWord(const char** p, char* out, size_t cap) {
  const char* s = *p;
  while (IsBlank(*s)) ++s;
  if (*s == 0) return false;
  size_t n = 0;
  while (*s != 0 && !IsBlank(*s)) {
    if (n + 1 < cap) out[n++] = *s;
    ++s;
  }
  out[n] = 0;
  *p = s;
  return true;
}

// Content-Length: at most 5 characters, all digits (empty means 0), at most
// 2048. Returns the value or -1.
int32_t ParseContentLength(const char* value) {
  const size_t n = strlen(value);
  if (n > kMaxContentLengthChars) return -1;
  int32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (value[i] < '0' || value[i] > '9') return -1;
    v = v * 10 + (value[i] - '0');
  }
  return v <= kMaxContentLength ? v : -1;
}

// Applies one header line (NUL-terminated) to req. Returns false when the
// request must be dropped.
bool ApplyHeader(char* line, HttpRequest* req) {
  char* colon = strchr(line, ':');
  if (colon == nullptr) return true;
  const size_t nameLen = static_cast<size_t>(colon - line);
  const char* value = colon + 1;
  while (*value == ' ') ++value;
  if (NameIs(line, nameLen, "Content-Length")) {
    req->contentLength = ParseContentLength(value);
    return req->contentLength >= 0;
  }
  if (NameIs(line, nameLen, "Transfer-Encoding")) return false;
  if (NameIs(line, nameLen, "Sec-WebSocket-Key")) {
    req->webSocketKey = value;
  } else if (NameIs(line, nameLen, "Upgrade")) {
    if (EqualsIgnoreCase(value, "websocket")) req->upgradeRequested = true;
  } else if (NameIs(line, nameLen, "Authorization")) {
    req->authorization = value;
  } else if (NameIs(line, nameLen, "Cookie")) {
    if (CookieSignsIn(value)) req->signedIn = true;
  }
  return true;
}

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool IsDownloadPath(const char* path) {
  return strcmp(path, "/OrvalenSetup.exe") == 0 || strcmp(path, "/Orvalen.exe") == 0;
}

void RouteGet(Connection& c, const HttpRequest& req) {
  const char* path = req.path;
  if (strcmp(path, "/") == 0 || strncmp(path, "/?", 2) == 0) {
    HandleLandingPage(c);
  } else if (strcmp(path, "/admin") == 0) {
    HandleAdminPage(c, req);
  } else if (strcmp(path, "/health") == 0) {
    HandleHealth(c);
  } else if (IsDownloadPath(path) && StartDownload(c, path)) {
    // the loop streams the file
  } else if (strcmp(path, "/call") == 0 && req.upgradeRequested && c.rxLen == req.headLength) {
    AdmitCallConnection(c, req);
  } else {
    QueueResponse(c, "404 Not Found", "", nullptr);
  }
}

}  // namespace

int ParseHttpRequest(Connection& c, HttpRequest* req) {
  memset(req, 0, sizeof *req);
  c.rxBuffer[c.rxLen] = 0;
  const int32_t end = FindHeadEnd(c.rxBuffer, c.rxLen, &c.headScanned);
  if (end < 0)
    return c.rxLen > static_cast<int32_t>(kMaxHeadBytes) ? kParseInvalid : kParseIncomplete;
  const int32_t headLength = end + 4;
  if (headLength > static_cast<int32_t>(kMaxHeadBytes)) return kParseInvalid;
  memcpy(gHeadScratch, c.rxBuffer, static_cast<size_t>(headLength));
  gHeadScratch[headLength] = 0;
  req->headLength = headLength;

  // Lines end at CR or LF; runs of breaks are one break, and a 0 byte ends
  // the head as it would any C text.
  char* p = gHeadScratch;
  bool firstLine = true;
  while (*p != 0) {
    while (IsLineBreak(*p)) ++p;
    if (*p == 0) break;
    char* line = p;
    while (*p != 0 && !IsLineBreak(*p)) ++p;
    if (*p != 0) *p++ = 0;
    if (firstLine) {
      const char* words = line;
      if (!NextWord(&words, req->method, sizeof req->method) ||
          !NextWord(&words, req->path, sizeof req->path)) {
        return kParseInvalid;
      }
      firstLine = false;
    } else if (!ApplyHeader(line, req)) {
      return kParseInvalid;
    }
  }
  if (firstLine) return kParseInvalid;
  if (c.rxLen < headLength + req->contentLength) return kParseIncomplete;
  c.rxBuffer[headLength + req->contentLength] = 0;
  req->body = reinterpret_cast<const char*>(c.rxBuffer + headLength);
  return kParseComplete;
}

void HandleHttpInput(Connection& c) {
  static HttpRequest req;
  const int result = ParseHttpRequest(c, &req);
  if (result == kParseInvalid) {
    c.closing = 1;
    return;
  }
  if (result == kParseIncomplete) return;
  if (strcmp(req.method, "GET") == 0) {
    RouteGet(c, req);
  } else if (strcmp(req.method, "POST") == 0) {
    if (strcmp(req.path, "/login") == 0) {
      HandleSignIn(c, req);
    } else {
      HandleGatedPost(c, req);
    }
  } else {
    QueueResponse(c, "405 Method Not Allowed", "", nullptr);
  }
}

bool FindFormFieldLimited(const char* body, const char* name, char* out, size_t maxBytes) {
  out[0] = 0;
  const size_t nameLen = strlen(name);
  const char* pair = body;
  for (;;) {
    if (strncmp(pair, name, nameLen) == 0 && pair[nameLen] == '=') break;
    pair = strchr(pair, '&');
    if (pair == nullptr) return false;
    ++pair;
  }
  const char* v = pair + nameLen + 1;
  size_t n = 0;
  for (; *v != 0 && *v != '&'; ++v) {
    char byte = *v;
    if (byte == '+') {
      byte = ' ';
    } else if (byte == '%') {
      const int hi = HexValue(v[1]);
      const int lo = hi < 0 ? -1 : HexValue(v[2]);
      if (lo < 0) {
        out[0] = 0;
        return false;
      }
      byte = static_cast<char>(hi * 16 + lo);
      v += 2;
      if (byte == 0) {
        out[0] = 0;
        return false;
      }
    }
    if (n == maxBytes) {
      out[0] = 0;
      return false;
    }
    out[n++] = byte;
  }
  out[n] = 0;
  return n > 0;
}

bool FindFormField(const char* body, const char* name, char* out) {
  return FindFormFieldLimited(body, name, out, kFormValueBytes - 1);
}

}  // namespace orvalen
