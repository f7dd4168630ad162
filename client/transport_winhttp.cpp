// The client's WebSocket to "/call" over WinHTTP in synchronous mode: the
// session, connection and request are opened with the call's time-outs and
// headers, the 101 answer is completed into a WinHTTP WebSocket, and whole
// binary messages go out while message pieces come in. TLS and the check of
// the certificate and host name are WinHTTP's own.
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/utf.h"
#include "client/transport.h"

namespace orvalen {

struct WsConnection {
  HINTERNET session;     // WinHttpOpen
  HINTERNET connection;  // WinHttpConnect
  HINTERNET socket;      // WinHttpWebSocketCompleteUpgrade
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

  auto* ws = static_cast<WsConnection*>(std::calloc(1, sizeof(WsConnection)));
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
  if (ws->socket == nullptr) {
    WsClose(ws);
    return nullptr;
  }
  return ws;
}

int WsSendMessage(WsConnection* ws, const uint8_t* data, uint32_t length) {
  const DWORD error =
      WinHttpWebSocketSend(ws->socket, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE,
                           const_cast<uint8_t*>(data), length);
  return error == NO_ERROR ? 1 : 0;
}

int WsReceive(WsConnection* ws, uint8_t* buf, uint32_t capacity, uint32_t* received,
              WsPiece* piece) {
  DWORD count = 0;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;
  if (WinHttpWebSocketReceive(ws->socket, buf, capacity, &count, &type) != NO_ERROR) return 0;
  *received = count;
  if (type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE) {
    *piece = WsPiece::kFragment;
  } else if (type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
    *piece = WsPiece::kMessage;
  } else {
    *piece = WsPiece::kOther;
  }
  return 1;
}

void WsShutdown(WsConnection* ws) {
  (void)WinHttpWebSocketShutdown(ws->socket, kCloseNormal, nullptr, 0);
}

void WsClose(WsConnection* ws) {
  if (ws == nullptr) return;
  CloseHandleIfOpen(ws->socket);
  CloseHandleIfOpen(ws->connection);
  CloseHandleIfOpen(ws->session);
  std::free(ws);
}

}  // namespace orvalen
