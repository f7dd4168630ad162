// POSIX binding of the server's OS interface on Linux: sockets, one
// level-triggered epoll set kept for the whole run, and plain file
// descriptors (open/read, so nothing is allocated the way stdio would).
// Everything here runs on the loop thread.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/sockets.h"

namespace orvalen {

namespace {

// The epoll set and what it holds under each poll id. A socket is added
// the first time an entry brings it, its interest is changed only when an
// entry's interest differs from what the set holds, and it is removed when
// it is closed. All of it is made at StartSockets.
struct WatchedSocket {
  int fd;            // -1: nothing in the set under this id
  int32_t interest;  // kPollRead | kPollWrite as held by the set
};

int gEpoll = -1;
WatchedSocket gWatched[kMaxPollIds];
int32_t gEntryOfId[kMaxPollIds];  // this call's entry index per id, -1 when absent
epoll_event gReady[kMaxPollIds];

int Fd(SocketHandle s) { return static_cast<int>(s); }

uint32_t EpollInterest(int32_t interest) {
  return ((interest & kPollRead) ? EPOLLIN : 0u) | ((interest & kPollWrite) ? EPOLLOUT : 0u);
}

int32_t PollEvents(uint32_t e) {
  return ((e & (EPOLLIN | EPOLLPRI)) ? kPollRead : 0) | ((e & EPOLLOUT) ? kPollWrite : 0) |
         ((e & (EPOLLERR | EPOLLHUP)) ? kPollFault : 0);
}

// Brings the set in line with one entry. 1 when it holds the socket with
// the entry's interest, 0 when the kernel refused it.
int Watch(const PollEntry& e) {
  WatchedSocket& w = gWatched[e.id];
  const int fd = Fd(e.socket);
  if (w.fd == fd && w.interest == e.interest) return 1;
  epoll_event ev = {};
  ev.events = EpollInterest(e.interest);
  ev.data.u32 = static_cast<uint32_t>(e.id);
  if (w.fd == fd) {
    if (epoll_ctl(gEpoll, EPOLL_CTL_MOD, fd, &ev) != 0) return 0;
  } else {
    w.fd = -1;
    if (epoll_ctl(gEpoll, EPOLL_CTL_ADD, fd, &ev) != 0 &&
        (errno != EEXIST || epoll_ctl(gEpoll, EPOLL_CTL_MOD, fd, &ev) != 0)) {
      return 0;
    }
    w.fd = fd;
  }
  w.interest = e.interest;
  return 1;
}

// File handles are descriptors plus one, so that 0 means none.
int FileFd(FileHandle f) { return static_cast<int>(f - 1); }

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

int StartSockets() {
  if (gEpoll >= 0) return 1;
  gEpoll = epoll_create1(EPOLL_CLOEXEC);
  if (gEpoll < 0) return 0;
  for (WatchedSocket& w : gWatched) w = {-1, 0};
  return 1;
}

int OpenListener(int32_t port, bool anyInterface, int32_t backlog, SocketHandle* out) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return kListenNoSocket;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(anyInterface ? INADDR_ANY : INADDR_LOOPBACK);
  // Every response ends with the server closing the connection, which leaves
  // it in TIME_WAIT on the server's port for a minute. Windows binds over
  // such connections by default; Linux only with SO_REUSEADDR, which there
  // (unlike on Windows) never lets a second listener take a live port. Set
  // it so a restarted server can listen again at once.
  const int reuse = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, backlog) != 0) {
    perror("listen");
    close(fd);
    return kListenFailed;
  }
  SetNonBlocking(fd);
  *out = static_cast<SocketHandle>(fd);
  return kListenOk;
}

int64_t PollSockets(PollEntry* entries, size_t count, int32_t timeoutMs) {
  if (gEpoll < 0 || count > kMaxPollIds) return kIoFailed;
  for (int32_t& index : gEntryOfId) index = -1;
  int64_t refused = 0;  // sockets the set would not take, reported as faults
  for (size_t i = 0; i < count; ++i) {
    PollEntry& e = entries[i];
    if (e.id < 0 || e.id >= static_cast<int32_t>(kMaxPollIds) || gEntryOfId[e.id] >= 0) {
      return kIoFailed;
    }
    gEntryOfId[e.id] = static_cast<int32_t>(i);
    e.events = 0;
    if (!Watch(e)) {
      e.events = kPollFault;
      ++refused;
    }
  }
  const int n =
      epoll_wait(gEpoll, gReady, static_cast<int>(kMaxPollIds), refused > 0 ? 0 : timeoutMs);
  if (n < 0) return (errno == EINTR || WouldBlock(errno)) ? kIoWouldBlock : kIoFailed;
  int64_t reported = refused;
  for (int k = 0; k < n; ++k) {
    const uint32_t id = gReady[k].data.u32;
    if (id >= kMaxPollIds || gEntryOfId[id] < 0) continue;
    PollEntry& e = entries[gEntryOfId[id]];
    if (e.events == 0) ++reported;
    e.events |= PollEvents(gReady[k].events);
  }
  return reported;
}

SocketHandle AcceptSocket(SocketHandle listener) {
  const int fd = accept(Fd(listener), nullptr, nullptr);
  return fd < 0 ? kNoSocket : static_cast<SocketHandle>(fd);
}

void PrepareAccepted(SocketHandle s) {
  const int one = 1;
  (void)setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetNonBlocking(Fd(s));
}

int64_t RecvSocket(SocketHandle s, uint8_t* buf, size_t cap) {
  const ssize_t n = recv(Fd(s), buf, cap, 0);
  if (n >= 0) return n;
  return WouldBlock(errno) ? kIoWouldBlock : kIoFailed;
}

int64_t SendSocket(SocketHandle s, const uint8_t* data, size_t n) {
  const ssize_t sent = send(Fd(s), data, n, MSG_NOSIGNAL);
  if (sent >= 0) return sent;
  return WouldBlock(errno) ? kIoWouldBlock : kIoFailed;
}

void CloseSocket(SocketHandle s) {
  const int fd = Fd(s);
  for (WatchedSocket& w : gWatched) {
    if (w.fd != fd) continue;
    (void)epoll_ctl(gEpoll, EPOLL_CTL_DEL, fd, nullptr);
    w.fd = -1;
    break;
  }
  close(fd);
}

FileHandle OpenReadFile(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kNoFile;
  }
  return static_cast<FileHandle>(fd) + 1;
}

int64_t FileSize(FileHandle f) {
  const off_t end = lseek(FileFd(f), 0, SEEK_END);
  if (end < 0 || lseek(FileFd(f), 0, SEEK_SET) != 0) return -1;
  return end;
}

size_t ReadFileBytes(FileHandle f, uint8_t* buf, size_t cap) {
  ssize_t n;
  do {
    n = read(FileFd(f), buf, cap);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void CloseFile(FileHandle f) { close(FileFd(f)); }

}  // namespace orvalen
