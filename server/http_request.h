// The HTTP side of a plain connection: the request parser (one request per
// connection; the head's end is searched for only in bytes not searched
// before, then the complete head is parsed once),
// the router, and the form-field decoder used by the dashboard.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvalen {

struct Connection;

constexpr size_t kMaxHeadBytes = 8192;  // up to and including the blank line
constexpr size_t kMaxMethodChars = 7;
constexpr size_t kMaxPathChars = 127;        // longer paths are cut
constexpr int32_t kMaxContentLength = 2048;  // bytes
constexpr size_t kMaxContentLengthChars = 5;
constexpr size_t kFormValueBytes = 512;  // FindFormField's output area

// One parsed request. The header texts point into the parser's scratch copy
// of the head and the body into the connection's rxBuffer; both stay valid
// until the next request is parsed.
struct HttpRequest {
  char method[kMaxMethodChars + 1];
  char path[kMaxPathChars + 1];
  int32_t headLength;         // bytes up to and including CR LF CR LF
  int32_t contentLength;      // 0..2048
  const char* webSocketKey;   // last Sec-WebSocket-Key value, or null
  const char* authorization;  // last Authorization value, or null
  bool upgradeRequested;      // an Upgrade header said "websocket"
  bool signedIn;              // a Cookie header carried the live session
  const char* body;           // contentLength bytes, NUL-terminated
};

// Results of ParseHttpRequest.
constexpr int kParseIncomplete = 0;  // wait for more bytes
constexpr int kParseComplete = 1;    // *req is filled
constexpr int kParseInvalid = -1;    // drop the connection without an answer

// Parses the rxLen bytes of c.rxBuffer (which it terminates at rxLen and
// after the body). Pure apart from those terminators and the session check,
// which reads the clock.
[[nodiscard]] int ParseHttpRequest(Connection& c, HttpRequest* req);

// Called by the loop after each receive on a connection without a room:
// parses, and once the request is complete routes it so that exactly one
// response is queued (or the connection is upgraded, or marked closing).
void HandleHttpInput(Connection& c);

// Looks up `name` in a URL-encoded form body (see the .cpp for the rules).
// Writes the decoded value, NUL-terminated, into out (512 bytes) and returns
// true; false (with out empty) when the field is missing, empty, badly
// encoded, decodes a 0 byte or would exceed 511 bytes.
[[nodiscard]] bool FindFormField(const char* body, const char* name, char* out);

// The same lookup with a smaller limit: the decoded value may have at most
// maxBytes bytes; out must hold maxBytes + 1.
[[nodiscard]] bool FindFormFieldLimited(const char* body, const char* name, char* out,
                                        size_t maxBytes);

}  // namespace orvalen
