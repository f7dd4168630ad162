// The client's WebSocket connection to the server's "/call" endpoint: one
// upgrade, then whole binary messages out and message pieces in. Defined
// once per platform: transport_posix.cpp (own RFC 6455 client, OpenSSL for
// TLS) and transport_winhttp.cpp (WinHTTP's synchronous WebSocket calls).
//
// Threads: WsOpen, WsReceive and WsClose belong to the network thread. After
// the join message, the sender thread is the only caller of WsSendMessage
// and WsShutdown, while the network thread keeps receiving; at most one send
// and one receive are outstanding at a time. WsClose is called once, after
// the sender thread has ended.
#pragma once
#include <cstdint>

#include "protocol/call_protocol.h"  // kCloseStatusNormal, the status of WsShutdown

namespace orvalen {

// Host name of the public room server (serverPort 0: port 443, TLS). A
// build setting; UTF-8, zero-terminated.
extern const char kPublicHostName[];

constexpr uint16_t kPublicHostPort = 443;
constexpr char kCallPath[] = "/call";
constexpr char kClientUserAgent[] = "Orvalen/0.1";

// Time-outs of the transport steps, in milliseconds.
constexpr uint32_t kResolveTimeoutMs = 5000;
constexpr uint32_t kConnectTimeoutMs = 6000;
constexpr uint32_t kSendTimeoutMs = 6000;
constexpr uint32_t kReceiveTimeoutMs = 20000;

// The one added request line: "Authorization: Bearer <key>\r\n".
constexpr int kAuthHeaderUnits = 96;

struct WsConnection;  // opaque; owned by the network thread for one attempt

enum class WsPiece : int32_t {
  kFragment = 0,  // more of the same binary message follows
  kMessage = 1,   // the binary message is complete with these bytes
  kOther = 2,     // text, close or anything else: the caller ends the connection
};

// Connects (serverPort 0: kPublicHostName:443 with TLS, verified certificate
// and host name; else 127.0.0.1:serverPort without TLS), sends GET "/call"
// with `authHeader` (zero-terminated, ASCII, ends in "\r\n") and the user
// agent, never follows a redirect, and completes the upgrade.
// *status: the HTTP status of the answer; 0 when none was read or when a 101
// answer could not be completed into a WebSocket.
// Returns the connection only for a completed 101; otherwise null, with
// everything opened on the way released.
[[nodiscard]] WsConnection* WsOpen(int32_t serverPort, const char16_t* authHeader, int32_t* status);

// Sends one complete binary message. Returns 1 when sent, 0 on failure
// (time-out, broken connection, after WsShutdown).
[[nodiscard]] int WsSendMessage(WsConnection* ws, const uint8_t* data, uint32_t length);

// Receives the next piece of a message into buf (at most `capacity` bytes,
// capacity >= 1). Returns 1 with *received and *piece set, 0 on failure
// (time-out, broken connection, protocol error, after WsShutdown).
[[nodiscard]] int WsReceive(WsConnection* ws, uint8_t* buf, uint32_t capacity, uint32_t* received,
                            WsPiece* piece);

// Sends a close with status 1000 and no reason; a receive in progress on
// the network thread then returns (failure or kOther). Sender thread only.
void WsShutdown(WsConnection* ws);

// Releases everything of the connection; null is ignored.
void WsClose(WsConnection* ws);

}  // namespace orvalen
