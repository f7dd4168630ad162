// Upgrade request and answer of the client's WebSocket.
#include "client/ws_upgrade.h"

#include <cstdio>
#include <cstring>

#include "protocol/ws_codec.h"

namespace orvalen {

namespace {

// Builds the HTTP request that asks for a WebSocket and judges the server's answer.
// ReadUpgradeAnswer gathers bytes in the WsReader up to the blank line and hands the head to
// CheckUpgradeAnswer, which gets the status from StatusOf and, for a 101 only, looks up three
// headers with HeaderValue. The key sent by FormatUpgradeRequest must be passed again with the
// answer, since the expected accept value is computed from it. Bytes after the head stay in the
// reader, so this exchange has to finish before the first ReadWsPiece.
constexpr int32_t kStatusSwitchingProtocols = 101;
constexpr uint32_t kStatusLineBytes = 12;  // "HTTP/1.1 101"

bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The value of header `name` in the head (lines after the status line),
// trimmed; null when absent. *length gets its length.
const char* HeaderValue(const char* head, uint32_t headBytes, const char* name, size_t* length) {
  const size_t nameBytes = std::strlen(name);
  const char* end = head + headBytes;
  // The first line feed ends the status line; each pass then steps over a line feed to the next
  // header line.
  const char* line = static_cast<const char*>(std::memchr(head, '\n', headBytes));
  while (line != nullptr && ++line < end) {
    const char* next = static_cast<const char*>(std::memchr(line, '\n', end - line));
    const char* lineEnd = next != nullptr ? next : end;
    // Asking for more bytes than the name keeps the colon's place inside the line. In "Upgrade:
    // websocket" the colon is at 7 and the trimmed value has 9 characters.
    if (static_cast<size_t>(lineEnd - line) > nameBytes && line[nameBytes] == ':' &&
        EqualNoCase(line, name, nameBytes)) {
      const char* v = line + nameBytes + 1;
      const char* e = lineEnd;
      while (v < e && (*v == ' ' || *v == '\t')) ++v;
      while (e > v && (e[-1] == '\r' || e[-1] == ' ' || e[-1] == '\t')) --e;
      *length = static_cast<size_t>(e - v);
      return v;
    }
    line = next;
  }
  return nullptr;
}

bool HasToken(const char* value, size_t length, const char* token) {
  const size_t t = std::strlen(token);
  for (size_t i = 0; i + t <= length; ++i) {
    // Matches whole tokens only: in "keep-alive, Upgrade" the hit at 12 follows a space and ends
    // at the length, 19, while "upgrades" fails.
    if (EqualNoCase(value + i, token, t) &&
        (i == 0 || value[i - 1] == ' ' || value[i - 1] == ',') &&
        (i + t == length || value[i + t] == ' ' || value[i + t] == ',')) {
      return true;
    }
  }
  return false;
}

// The status of the status line in the first `seen` bytes, or 0.
int32_t StatusOf(const char* head, uint32_t seen) {
  int32_t status = 0;
  if (seen >= kStatusLineBytes && std::memcmp(head, "HTTP/1.", 7) == 0 && head[8] == ' ') {
    for (int i = 9; i < 12 && head[i] >= '0' && head[i] <= '9'; ++i) {
      status = status * 10 + (head[i] - '0');
    }
    // Refuses too few digits ("20x" stops at 20) and too many ("1010" has a digit at index 12).
    if (status < 100 || (seen > kStatusLineBytes && head[12] != ' ' && head[12] != '\r')) {
      status = 0;
    }
  }
  return status;
}

}  // namespace

uint32_t FormatUpgradeRequest(const char16_t* authHeader, const char* hostField, const char* wsKey,
                              char* out) {
  char auth[kAuthHeaderUnits];
  int n = 0;
  for (; authHeader[n] != 0; ++n) {
    if (n >= kAuthHeaderUnits - 1) return 0;
    auth[n] = static_cast<char>(authHeader[n]);
    if (authHeader[n] > 0x7E) return 0;
  }
  auth[n] = 0;
  if (n < 2 || auth[n - 2] != '\r' || auth[n - 1] != '\n') return 0;
  // Leaves out the closing line break, so a line break or other control character earlier in the
  // text refuses the header.
  for (int i = 0; i < n - 2; ++i) {
    if (auth[i] < 0x20) return 0;
  }
  // auth brings its own line break; the last one here makes the blank line that ends the request.
  const int length = std::snprintf(out, kUpgradeRequestBytes,
                                   "GET %s HTTP/1.1\r\n"
                                   "Host: %s\r\n"
                                   "User-Agent: %s\r\n"
                                   "Upgrade: websocket\r\n"
                                   "Connection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: %s\r\n"
                                   "Sec-WebSocket-Version: 13\r\n"
                                   "%s\r\n",
                                   kCallPath, hostField, kClientUserAgent, wsKey, auth);
  // snprintf returns the length it needed, so 1024 or more means the text was cut.
  if (length <= 0 || length >= static_cast<int>(kUpgradeRequestBytes)) return 0;
  return static_cast<uint32_t>(length);
}

int32_t CheckUpgradeAnswer(const char* head, uint32_t headBytes, const char* wsKey,
                           bool* upgraded) {
  *upgraded = false;
  const int32_t status = StatusOf(head, headBytes);
  if (status != kStatusSwitchingProtocols) return status;
  char expected[kAcceptValueChars + 1];
  ComputeAcceptValue(wsKey, expected);
  size_t n = 0;
  const char* accept = HeaderValue(head, headBytes, "Sec-WebSocket-Accept", &n);
  // The null test comes first because HeaderValue leaves n unchanged for an absent header. Base64
  // is case-sensitive, hence the exact comparison.
  const bool acceptOk =
      accept != nullptr && n == kAcceptValueChars && std::memcmp(accept, expected, n) == 0;
  const char* upgrade = HeaderValue(head, headBytes, "Upgrade", &n);
  const bool upgradeOk = upgrade != nullptr && n == 9 && EqualNoCase(upgrade, "websocket", 9);
  const char* connection = HeaderValue(head, headBytes, "Connection", &n);
  const bool connectionOk = connection != nullptr && HasToken(connection, n, "upgrade");
  *upgraded = acceptOk && upgradeOk && connectionOk;
  return status;
}

int32_t ReadUpgradeAnswer(WsReader* r, const WsReaderIo& io, const char* wsKey, bool* upgraded) {
  *upgraded = false;
  // The blank line is looked for only in bytes not yet scanned: `scanned`
  // is the first position where "\r\n\r\n" could still end.
  uint32_t headBytes = 0;
  uint32_t scanned = 3;
  for (;;) {
    // Each test looks back three bytes, so a blank line split between two reads is still found.
    for (; scanned < r->inEnd; ++scanned) {
      if (std::memcmp(r->in + scanned - 3, "\r\n\r\n", 4) == 0) {
        headBytes = scanned + 1;
        break;
      }
    }
    if (headBytes != 0 || r->inEnd >= kMaxAnswerHeadBytes) break;
    // The break above keeps this capacity at 1 or more, as read expects.
    const uint32_t got = io.read(io.context, r->in + r->inEnd, kMaxAnswerHeadBytes - r->inEnd);
    if (got == 0) break;
    r->inEnd += got;
  }
  const char* head = reinterpret_cast<const char*>(r->in);
  if (headBytes == 0) return StatusOf(head, r->inEnd);  // no complete head: never an upgrade
  r->inStart = headBytes;
  return CheckUpgradeAnswer(head, headBytes, wsKey, upgraded);
}

}  // namespace orvalen
