// The room server's whole operating-system interface: TCP sockets, one poll
// call and the download files. One definition per platform:
// sockets_posix.cpp (POSIX sockets, an epoll set on Linux, O_NONBLOCK) and
// sockets_win32.cpp (Winsock 2.2, WSAPoll, ioctlsocket FIONBIO). Nothing here
// allocates after StartSockets.
#pragma once
#include <cstddef>
#include <cstdint>

namespace orvalen {

using SocketHandle = uint64_t;  // fd on POSIX, SOCKET on Windows
constexpr SocketHandle kNoSocket = ~static_cast<SocketHandle>(0);

// Poll interests and reported events.
constexpr int32_t kPollRead = 1;   // POLLRDNORM | POLLRDBAND
constexpr int32_t kPollWrite = 2;  // POLLWRNORM
constexpr int32_t kPollFault = 4;  // POLLERR, POLLHUP or POLLNVAL, reported unasked

// Ids of poll entries: fixed for a socket while it is open, so a platform
// that keeps its set across calls knows an entry again. The listener has 0;
// connection record i has i + 1.
constexpr int32_t kListenerPollId = 0;
constexpr int32_t kMaxPollIds = 97;

struct PollEntry {
  SocketHandle socket;  // set by the loop
  int32_t id;           // 0 .. kMaxPollIds - 1, unique within one call
  int32_t interest;     // kPollRead | kPollWrite, or 0: faults are still reported
  int32_t events;       // written by PollSockets
};

// Results of RecvSocket and SendSocket besides a byte count.
constexpr int64_t kIoWouldBlock = -1;  // nothing now, try again
constexpr int64_t kIoFailed = -2;      // any other failure

// Starts the socket library (Winsock 2.2) or makes the epoll set. 1 on
// success, 0 on failure.
[[nodiscard]] int StartSockets();

// Results of OpenListener: 1 on success as everywhere here, failures 0 and
// below.
constexpr int kListenOk = 1;
constexpr int kListenNoSocket = 0;  // socket() failed: no message
constexpr int kListenFailed = -1;   // bind() or listen() failed: message printed

// Creates an IPv4 stream socket, binds it to `port` on 127.0.0.1 (or on
// 0.0.0.0 when `anyInterface`), listens with `backlog` and makes it
// non-blocking. A bind or listen failure writes "listen: <error text>\n" to
// standard error. On kListenOk *out holds the socket.
[[nodiscard]] int OpenListener(int32_t port, bool anyInterface, int32_t backlog, SocketHandle* out);

// Polls `count` entries for at most timeoutMs and writes each entry's
// events. The entries are every open socket, in the caller's order; a
// platform that keeps a set across calls changes a socket's interest there
// only when the entry's interest differs from the last call's. Returns the
// number of entries with events (0 on time-out), kIoWouldBlock when the
// platform said "would block" or the wait was interrupted, kIoFailed on any
// other failure.
[[nodiscard]] int64_t PollSockets(PollEntry* entries, size_t count, int32_t timeoutMs);

// Accepts one connection without its peer address; kNoSocket on failure.
[[nodiscard]] SocketHandle AcceptSocket(SocketHandle listener);

// Switches Nagle off and makes the socket non-blocking.
void PrepareAccepted(SocketHandle s);

// Count received (> 0), 0 when the peer closed, kIoWouldBlock or kIoFailed.
[[nodiscard]] int64_t RecvSocket(SocketHandle s, uint8_t* buf, size_t cap);
// Count sent (>= 0), kIoWouldBlock or kIoFailed. Never raises SIGPIPE.
[[nodiscard]] int64_t SendSocket(SocketHandle s, const uint8_t* data, size_t n);

// Closes the socket; it leaves the poll set, if the platform keeps one.
void CloseSocket(SocketHandle s);

// Download files, read-only, named relative to the working directory.
// 0 is never a valid handle, so a zero-filled record holds no file.
using FileHandle = int64_t;
constexpr FileHandle kNoFile = 0;

// Opens `name` for binary reading; kNoFile when it cannot be opened or is
// not a regular file.
[[nodiscard]] FileHandle OpenReadFile(const char* name);
// Size in bytes, taken by seeking to the end and back to the start; -1 on
// failure.
[[nodiscard]] int64_t FileSize(FileHandle f);
// Bytes read (0 at the end or on a read error).
[[nodiscard]] size_t ReadFileBytes(FileHandle f, uint8_t* buf, size_t cap);
void CloseFile(FileHandle f);

}  // namespace orvalen
