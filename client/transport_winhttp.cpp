// The client's WebSocket to "/call" over WinHTTP in synchronous mode: the
// session, connection and request are opened with the call's time-outs and
// headers, the 101 answer is completed into a WinHTTP WebSocket, and whole
// binary messages go out while message pieces come in. TLS and the check of
// the certificate and host name are WinHTTP's own.
//
// A synchronous WebSocket receive is not bounded by the session's receive
// time-out in every WinHTTP (under Wine it is not, nor is it ended by
// WinHttpWebSocketShutdown or by closing the handles while the peer keeps
// TCP open). So the receives run on a reader thread of the connection into
// its own buffer, and WsReceive waits for them only until its deadline or
// until WsShutdown, as on Linux. A receive given up on is cancelled by
// closing the WebSocket handle (WinHTTP's way); where that does not end it,
// the reader thread stays in it until the peer lets go, and the connection's
// memory is freed by whichever of WsClose and the reader comes last.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "base/utf.h"
#include "client/transport.h"
#include "protocol/call_protocol.h"

namespace orvalen {

namespace {

constexpr uint32_t kReaderBufferBytes = kMaxDownMessageBytes;  // the largest server message

enum class ReaderState : int32_t {
  kIdle,     // waits for a request
  kAsked,    // a request is posted
  kReading,  // inside WinHttpWebSocketReceive
  kDone,     // its result waits for WsReceive
};

}  // namespace

struct WsConnection {
  HINTERNET session;     // WinHttpOpen
  HINTERNET connection;  // WinHttpConnect
  // The fields below are guarded by `lock`.
  std::mutex lock;
  std::condition_variable changed;  // the reader's state changed, or the end came
  HINTERNET socket;                 // the WebSocket; closed once (CancelLocked or the last user)
  bool cancelled;                   // `socket` is closed: no call uses it again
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

// The reader thread: one WinHttpWebSocketReceive per request of WsReceive,
// into ws->buffer, until the connection is closed or cancelled.
void Read(WsConnection* ws) {
  std::unique_lock<std::mutex> hold(ws->lock);
  for (;;) {
    ws->changed.wait(
        hold, [ws] { return ws->reader == ReaderState::kAsked || ws->closed || ws->cancelled; });
    if (ws->reader != ReaderState::kAsked || ws->cancelled) break;
    ws->reader = ReaderState::kReading;
    HINTERNET socket = ws->socket;
    const uint32_t wanted = ws->wanted;
    hold.unlock();
    DWORD count = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;
    const DWORD error = WinHttpWebSocketReceive(socket, ws->buffer, wanted, &count, &type);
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
bool RequestUpgrade(HINTERNET request, const char16_t* authHeader, int32_t* status) {
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                        sizeof(noRedirects)) ||
      !WinHttpSetOption(request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) ||
      !WinHttpSendRequest(request, reinterpret_cast<const wchar_t*>(authHeader),
                          static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    return false;
  }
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

  auto* ws = new (std::nothrow) WsConnection{};
  if (ws == nullptr) return nullptr;
  ws->session = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET request = nullptr;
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
      request = WinHttpOpenRequest(ws->connection, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    }
  }
  if (request != nullptr && RequestUpgrade(request, authHeader, status)) {
    ws->socket = WinHttpWebSocketCompleteUpgrade(request, 0);
    if (ws->socket == nullptr) *status = 0;
  }
  CloseHandleIfOpen(request);  // the WebSocket, if any, lives on without it
  if (ws->socket != nullptr) {
    try {
      std::thread(Read, ws).detach();
      ws->readerRunning = true;
    } catch (...) {
      *status = 0;  // no reader, no connection
    }
  }
  if (!ws->readerRunning) {
    WsClose(ws);
    return nullptr;
  }
  return ws;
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
  (void)WinHttpWebSocketShutdown(socket, kCloseNormal, nullptr, 0);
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
