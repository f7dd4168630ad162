// The client's WebSocket to "/call" over WinHTTP in synchronous mode: the
// session, connection and request are opened with the call's time-outs and
// headers, the 101 answer is completed into a WinHTTP WebSocket, and whole
// binary messages go out while message pieces come in. TLS and the check of
// the certificate and host name are WinHTTP's own.
//
// A synchronous WinHTTP call that waits for the peer is not bounded by the
// session's time-outs in every WinHTTP (under Wine neither the upgrade's
// answer nor a WebSocket receive is, and neither WinHttpWebSocketShutdown
// nor closing the handles ends them while the peer keeps TCP open). So the
// upgrade and the receives run on a reader thread of the connection (into
// its own buffer), and WsOpen and WsReceive wait for them only until their
// deadlines, WsReceive also only until WsShutdown, as on Linux. A call given
// up on is cancelled by closing the handle it waits on (WinHTTP's way);
// where that does not end it, the reader thread stays in it until the peer
// lets go, and the connection's memory is freed by whichever of WsClose and
// the reader comes last.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base/thread_name.h"
#include "base/utf.h"
#include "client/transport.h"
#include "protocol/call_protocol.h"

namespace orvalen {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kReaderBufferBytes = kMaxDownMessageBytes;  // the largest server message

enum class ReaderState : int32_t {
  kUpgrading,  // the upgrade is under way (the reader's first job)
  kIdle,       // waits for a request
  kAsked,      // a request is posted
  kReading,    // inside WinHttpWebSocketReceive
  kDone,       // its result waits for WsReceive
};

}  // namespace

struct WsConnection {
  HINTERNET session;     // WinHttpOpen
  HINTERNET connection;  // WinHttpConnect
  // The fields below are guarded by `lock`.
  std::mutex lock;
  std::condition_variable changed;  // the reader's state changed, or the end came
  HINTERNET request;  // the upgrade's; the reader closes it, or WsOpen on its time-out
  HINTERNET socket;   // the WebSocket; closed once (CancelLocked or the last user)
  bool cancelled;     // given up: the handles waited on are closed, none is used again
  int32_t status;     // the upgrade's HTTP status (0: none read, or no WebSocket)
  std::chrono::steady_clock::time_point upgradeBy;  // WsOpen gives up on the upgrade then
  char16_t auth[kAuthHeaderUnits];  // the Authorization line, copied: the reader may outlive WsOpen
  bool closed;                      // WsClose has run: the reader frees the record
  bool readerRunning;               // the reader thread exists
  ReaderState reader;
  uint32_t wanted;  // bytes asked for
  DWORD error;      // result of the last receive
  DWORD count;      // bytes it gave
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type;
  uint8_t buffer[kReaderBufferBytes];  // the reader's; WsReceive copies out
};

namespace {

constexpr int kHostUnits = 256;  // longest public host name, UTF-16 units
constexpr int kAgentUnits = 32;  // the user agent, UTF-16 units
constexpr DWORD kStatusSwitchingProtocols = 101;
constexpr wchar_t kLoopbackHost[] = L"127.0.0.1";
// Resolving, connecting and sending the request: the session's time-outs
// of those steps added up. The answer then has the receive time-out.
constexpr uint32_t kRequestTimeoutMs = kResolveTimeoutMs + kConnectTimeoutMs + kSendTimeoutMs;
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// Zero-terminated UTF-16 copy of a UTF-8 constant; false when it does not
// convert or fit.
bool WidenConstant(const char* text, wchar_t* out, size_t maxUnits) {
  const size_t units =
      Utf8ToUtf16(text, std::strlen(text), reinterpret_cast<char16_t*>(out), maxUnits - 1);
  out[units] = 0;
  return units > 0;
}

void CloseHandleIfOpen(HINTERNET& handle) {
  if (handle != nullptr) {
    WinHttpCloseHandle(handle);
    handle = nullptr;
  }
}

// Closes the WebSocket once, to end the calls waiting on it; `hold` holds
// ws->lock. The close runs outside the lock, so the calls it ends can take
// the lock on their way out.
void CancelLocked(WsConnection* ws, std::unique_lock<std::mutex>& hold) {
  if (ws->cancelled || ws->socket == nullptr) return;
  ws->cancelled = true;
  ws->changed.notify_all();
  HINTERNET h = ws->socket;
  hold.unlock();
  WinHttpCloseHandle(h);
  hold.lock();
}

void FreeConnection(WsConnection* ws) {
  if (!ws->cancelled) CloseHandleIfOpen(ws->socket);
  CloseHandleIfOpen(ws->connection);
  CloseHandleIfOpen(ws->session);
  delete ws;
}

bool RequestUpgrade(WsConnection* ws, HINTERNET request, int32_t* status);

// The reader thread: the upgrade on ws->request first, then one
// WinHttpWebSocketReceive per request of WsReceive, into ws->buffer, until
// the connection is closed or cancelled.
void Read(WsConnection* ws) {
  NameCurrentThread("orv-ws-read");
  int32_t status = 0;
  HINTERNET socket = nullptr;
  const bool upgraded = RequestUpgrade(ws, ws->request, &status);
  if (upgraded) socket = WinHttpWebSocketCompleteUpgrade(ws->request, 0);
  std::unique_lock<std::mutex> hold(ws->lock);
  if (ws->cancelled) {
    // WsOpen gave up and closed the request: the answer came too late.
    if (socket != nullptr) WinHttpCloseHandle(socket);
  } else {
    WinHttpCloseHandle(ws->request);  // the WebSocket, if any, lives on without it
    ws->socket = socket;
    ws->status = upgraded && socket == nullptr ? 0 : status;
    ws->reader = ReaderState::kIdle;
  }
  ws->request = nullptr;
  ws->changed.notify_all();
  while (ws->socket != nullptr) {
    ws->changed.wait(
        hold, [ws] { return ws->reader == ReaderState::kAsked || ws->closed || ws->cancelled; });
    if (ws->reader != ReaderState::kAsked || ws->cancelled) break;
    ws->reader = ReaderState::kReading;
    HINTERNET current = ws->socket;
    const uint32_t wanted = ws->wanted;
    hold.unlock();
    DWORD count = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;
    const DWORD error = WinHttpWebSocketReceive(current, ws->buffer, wanted, &count, &type);
    hold.lock();
    ws->error = error;
    ws->count = count;
    ws->type = type;
    ws->reader = ReaderState::kDone;
    ws->changed.notify_all();
  }
  ws->readerRunning = false;
  const bool last = ws->closed;
  hold.unlock();
  if (last) FreeConnection(ws);
}

// Sends the upgrade request on `request` and reads the answer's status into
// *status (0 when none could be read). Returns true when it is 101.
bool RequestUpgrade(WsConnection* ws, HINTERNET request, int32_t* status) {
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                        sizeof(noRedirects)) ||
      !WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) ||
      !WinHttpSendRequest(request, reinterpret_cast<const wchar_t*>(ws->auth),
                          static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return false;
  }
  {
    // Sent: the answer has the receive time-out from now, as on Linux.
    std::lock_guard<std::mutex> hold(ws->lock);
    ws->upgradeBy = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
    ws->changed.notify_all();
  }
  if (!WinHttpReceiveResponse(request, nullptr)) return false;
  DWORD code = 0;
  DWORD size = sizeof(code);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  *status = static_cast<int32_t>(code);
  return code == kStatusSwitchingProtocols;
}

}  // namespace

WsConnection* WsOpen(int32_t serverPort, const char16_t* authHeader, int32_t* status) {
  *status = 0;
  wchar_t agent[kAgentUnits];
  wchar_t publicHost[kHostUnits];
  if (!WidenConstant(kClientUserAgent, agent, kAgentUnits)) return nullptr;
  const bool secure = serverPort == 0;
  if (secure && !WidenConstant(kPublicHostName, publicHost, kHostUnits)) return nullptr;
  // WinHTTP takes a 16-bit port: refuse what it would truncate (73616 would
  // become 8080), as the POSIX transport does.
  if (!secure && (serverPort < 1 || serverPort > 65535)) return nullptr;
  size_t authUnits = 0;
  while (authHeader[authUnits] != 0) {
    if (++authUnits >= static_cast<size_t>(kAuthHeaderUnits)) return nullptr;
  }

  auto* ws = new (std::nothrow) WsConnection{};
  if (ws == nullptr) return nullptr;
  std::memcpy(ws->auth, authHeader, (authUnits + 1) * sizeof(char16_t));
  ws->session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (ws->session != nullptr) {
    (void)WinHttpSetTimeouts(ws->session, kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                             kReceiveTimeoutMs);
    // serverPort is 1..65535 here, so the 16-bit value is the port itself.
    ws->connection = secure ? WinHttpConnect(ws->session, publicHost, kPublicHostPort, 0)
                            : WinHttpConnect(ws->session, kLoopbackHost,
                                             static_cast<INTERNET_PORT>(serverPort), 0);
  }
  if (ws->connection != nullptr) {
    wchar_t path[sizeof(kCallPath)];
    if (WidenConstant(kCallPath, path, sizeof(kCallPath))) {
      ws->request =
          WinHttpOpenRequest(ws->connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    }
  }
  if (ws->request != nullptr) {
    ws->reader = ReaderState::kUpgrading;
    ws->upgradeBy = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    try {
      std::thread(Read, ws).detach();
      ws->readerRunning = true;
    } catch (...) {
      CloseHandleIfOpen(ws->request);
    }
  }
  if (ws->readerRunning) {
    std::unique_lock<std::mutex> hold(ws->lock);
    // The reader moves upgradeBy on once the request has gone out.
    while (ws->reader == ReaderState::kUpgrading && Clock::now() < ws->upgradeBy) {
      ws->changed.wait_until(hold, ws->upgradeBy);
    }
    if (ws->reader == ReaderState::kUpgrading) {
      // Cancel the request the reader waits on; it frees what is left.
      ws->cancelled = true;
      HINTERNET request = ws->request;
      hold.unlock();
      WinHttpCloseHandle(request);
      hold.lock();
    }
    *status = ws->status;
    if (ws->socket != nullptr) return ws;
  }
  WsClose(ws);
  return nullptr;
}

int WsSendMessage(WsConnection* ws, const uint8_t* data, uint32_t length) {
  HINTERNET socket = nullptr;
  {
    std::lock_guard<std::mutex> hold(ws->lock);
    if (ws->cancelled) return 0;
    socket = ws->socket;
  }
  const DWORD error = WinHttpWebSocketSend(socket, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE,
                                           const_cast<uint8_t*>(data), length);
  return error == NO_ERROR ? 1 : 0;
}

int WsReceive(WsConnection* ws, uint8_t* buf, uint32_t capacity, uint32_t* received,
              WsPiece* piece) {
  *received = 0;
  *piece = WsPiece::kOther;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
  std::unique_lock<std::mutex> hold(ws->lock);
  if (ws->cancelled || ws->reader != ReaderState::kIdle) return 0;
  ws->wanted = capacity < kReaderBufferBytes ? capacity : kReaderBufferBytes;
  ws->reader = ReaderState::kAsked;
  ws->changed.notify_all();
  const bool done = ws->changed.wait_until(
      hold, deadline, [ws] { return ws->reader == ReaderState::kDone || ws->cancelled; });
  if (!done || ws->cancelled) {
    CancelLocked(ws, hold);  // the time-out: nothing more is read on this connection
    return 0;
  }
  ws->reader = ReaderState::kIdle;
  if (ws->error != NO_ERROR) return 0;
  std::memcpy(buf, ws->buffer, ws->count);
  *received = ws->count;
  if (ws->type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE) {
    *piece = WsPiece::kFragment;
  } else if (ws->type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
    *piece = WsPiece::kMessage;
  } else {
    *piece = WsPiece::kOther;
  }
  return 1;
}

void WsShutdown(WsConnection* ws) {
  HINTERNET socket = nullptr;
  {
    std::lock_guard<std::mutex> hold(ws->lock);
    if (ws->cancelled) return;
    socket = ws->socket;
  }
  (void)WinHttpWebSocketShutdown(socket, kCloseStatusNormal, nullptr, 0);
  // The close has gone out; the peer's answer is not waited for, and the
  // receive in progress ends now.
  std::unique_lock<std::mutex> hold(ws->lock);
  CancelLocked(ws, hold);
}

void WsClose(WsConnection* ws) {
  if (ws == nullptr) return;
  std::unique_lock<std::mutex> hold(ws->lock);
  ws->closed = true;
  ws->changed.notify_all();
  if (ws->readerRunning) {
    // The reader ends at once when idle, else when its receive returns (it
    // is cancelled here), and frees the record then.
    CancelLocked(ws, hold);
    return;
  }
  hold.unlock();
  FreeConnection(ws);
}

}  // namespace orvalen
