// Windows binding of the server's OS interface: Winsock 2.2 with WSAPoll,
// non-blocking sockets through ioctlsocket(FIONBIO), and read-only file
// handles for the downloads.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>

#include "server/sockets.h"

namespace orvalen {

namespace {

// Wraps Winsock and Win32 file calls in plain functions over integer-like handles, turning system
// errors into a few result codes. StartSockets has to succeed before any socket is opened. From
// then on a caller polls, accepts, prepares the accepted socket, and receives or sends until told
// it would block. Files are opened, sized and read in order from the start.
constexpr DWORD kErrorTextBytes = 512;

SOCKET Sock(SocketHandle s) { return static_cast<SOCKET>(s); }

void SetNonBlocking(SOCKET s) {
  u_long on = 1;
  (void)ioctlsocket(s, FIONBIO, &on);
}

// "listen: <error text>" in the form perror gives, for a Winsock error.
void PrintListenError(int error) {
  char text[kErrorTextBytes];
  // Inserts are ignored because no arguments are passed to fill placeholders such as %1.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  // System messages end in a full stop and line break: "Access is denied.\r\n" becomes "Access is
  // denied".
  while (n > 0 &&
         (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) {
    --n;
  }
  if (n == 0) {
    fprintf(stderr, "listen: error %d\n", error);
  } else {
    text[n] = 0;
    fprintf(stderr, "listen: %s\n", text);
  }
}

HANDLE Handle(FileHandle f) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(f)); }

}  // namespace

int StartSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 1 : 0;
}

int OpenListener(int32_t port, bool anyInterface, int32_t backlog, SocketHandle* out) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return kListenNoSocket;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(anyInterface ? INADDR_ANY : INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(s, backlog) != 0) {
    // The error is read before closesocket, which could replace it. A failed bind is printed under
    // "listen:" too.
    PrintListenError(WSAGetLastError());
    closesocket(s);
    return kListenFailed;
  }
  SetNonBlocking(s);
  *out = static_cast<SocketHandle>(s);
  return kListenOk;
}

// The static array makes this unfit for two threads at once. On an error return the entries'
// events keep their old values.
int64_t PollSockets(PollEntry* entries, size_t count, int32_t timeoutMs) {
  static WSAPOLLFD fds[kMaxPollIds];
  if (count > static_cast<size_t>(kMaxPollIds)) return kIoFailed;
  for (size_t i = 0; i < count; ++i) {
    fds[i].fd = Sock(entries[i].socket);
    // Only normal and band data are requested for reading; WSAPoll rejects POLLPRI.
    fds[i].events =
        static_cast<SHORT>(((entries[i].interest & kPollRead) ? (POLLRDNORM | POLLRDBAND) : 0) |
                           ((entries[i].interest & kPollWrite) ? POLLWRNORM : 0));
    fds[i].revents = 0;
  }
  const int n = WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
  if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? kIoWouldBlock : kIoFailed;
  for (size_t i = 0; i < count; ++i) {
    const SHORT r = fds[i].revents;
    // Faults are reported even for an entry with no interest set, since poll delivers them
    // unasked.
    entries[i].events = ((r & (POLLRDNORM | POLLRDBAND)) ? kPollRead : 0) |
                        ((r & POLLWRNORM) ? kPollWrite : 0) |
                        ((r & (POLLERR | POLLHUP | POLLNVAL)) ? kPollFault : 0);
  }
  return n;
}

// kNoSocket means either that no connection is waiting or that accept failed; the two are not told
// apart.
SocketHandle AcceptSocket(SocketHandle listener) {
  const SOCKET s = accept(Sock(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

void PrepareAccepted(SocketHandle s) {
  // Turns off Nagle's algorithm, so small frames are not held back waiting for acknowledgements.
  const BOOL one = TRUE;
  (void)setsockopt(Sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                   sizeof one);
  SetNonBlocking(Sock(s));
}

// Returns 0 when the peer has closed its side in order. The cap must fit an int.
int64_t RecvSocket(SocketHandle s, uint8_t* buf, size_t cap) {
  const int n = recv(Sock(s), reinterpret_cast<char*>(buf), static_cast<int>(cap), 0);
  if (n != SOCKET_ERROR) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kIoWouldBlock : kIoFailed;
}

// May take fewer than n bytes; the caller keeps the rest.
int64_t SendSocket(SocketHandle s, const uint8_t* data, size_t n) {
  const int sent = send(Sock(s), reinterpret_cast<const char*>(data), static_cast<int>(n), 0);
  if (sent != SOCKET_ERROR) return sent;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kIoWouldBlock : kIoFailed;
}

void CloseSocket(SocketHandle s) { closesocket(Sock(s)); }

FileHandle OpenReadFile(const char* name) {
  // Others may read, rename or delete the file while it is open, but not open it for writing.
  const HANDLE h =
      CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoFile;
  // Refuses pipes and devices such as the console, which have no size to seek to.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return kNoFile;
  }
  return static_cast<FileHandle>(reinterpret_cast<intptr_t>(h));
}

// Finds the size by seeking to the end, then rewinds, so a call between reads would restart the
// file.
int64_t FileSize(FileHandle f) {
  LARGE_INTEGER end;
  const LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(Handle(f), zero, &end, FILE_END) ||
      !SetFilePointerEx(Handle(f), zero, nullptr, FILE_BEGIN)) {
    return -1;
  }
  return end.QuadPart;
}

// Returns 0 at the end of the file and on a failed read alike.
size_t ReadFileBytes(FileHandle f, uint8_t* buf, size_t cap) {
  DWORD got = 0;
  if (!ReadFile(Handle(f), buf, static_cast<DWORD>(cap), &got, nullptr)) return 0;
  return got;
}

void CloseFile(FileHandle f) { CloseHandle(Handle(f)); }

}  // namespace orvalen
