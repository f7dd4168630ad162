// The text of the client's WebSocket upgrade: the request it sends and the
// check of the server's answer head (status line, Upgrade, Connection,
// Sec-WebSocket-Accept). Portable and pure; the POSIX transport writes the
// request and reads the answer through a WsReaderIo (client/ws_reader.h).
// Network thread only.
#pragma once
#include <cstdint>

#include "client/ws_reader.h"

namespace orvalen {

constexpr uint32_t kUpgradeRequestBytes = 1024;  // the whole request
constexpr uint32_t kMaxAnswerHeadBytes = 4096;   // the answer head, at most

// The upgrade request for kCallPath with `hostField` (the Host header's
// value), the Base64 key `wsKey` and `authHeader`, which must be one line of
// printable ASCII ending in "\r\n" so that nothing in it can add a header of
// its own. Writes at most kUpgradeRequestBytes into out; returns the length,
// or 0 when authHeader is refused or the request does not fit.
[[nodiscard]] uint32_t FormatUpgradeRequest(const char16_t* authHeader, const char* hostField,
                                            const char* wsKey, char* out);

// Checks a complete answer head of `headBytes` bytes (through its blank
// line). Returns the HTTP status of its status line (0 when there is none
// that reads as one); *upgraded tells whether it is a 101 that completes the
// upgrade for `wsKey`: "Upgrade: websocket", a "Connection" with the token
// "upgrade", and the accept value of the key.
[[nodiscard]] int32_t CheckUpgradeAnswer(const char* head, uint32_t headBytes, const char* wsKey,
                                         bool* upgraded);

// Reads the answer head through io into r->in, stopping at its blank line,
// at kMaxAnswerHeadBytes or when the transport fails, and leaves the bytes
// after the head buffered for the frame reader. Returns the HTTP status (0
// when none could be read; a status line without its whole head still
// counts) and whether the head completes the upgrade for `wsKey`.
[[nodiscard]] int32_t ReadUpgradeAnswer(WsReader* r, const WsReaderIo& io, const char* wsKey,
                                        bool* upgraded);

}  // namespace orvalen
