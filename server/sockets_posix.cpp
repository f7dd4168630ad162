// POSIX binding of the server's OS interface: sockets, poll and plain file
// descriptors (open/read, so nothing is allocated the way stdio would).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/sockets.h"

namespace orvalen {

namespace {

constexpr size_t kMaxPollEntries = 97;  // the listener and 96 connections

int Fd(SocketHandle s) { return static_cast<int>(s); }

// File handles are descriptors plus one, so that 0 means none.
int FileFd(FileHandle f) { return static_cast<int>(f - 1); }

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

int StartSockets() { return 1; }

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
  static pollfd fds[kMaxPollEntries];
  if (count > kMaxPollEntries) return kIoFailed;
  for (size_t i = 0; i < count; ++i) {
    fds[i].fd = Fd(entries[i].socket);
    fds[i].events = static_cast<short>(((entries[i].interest & kPollRead) ? POLLIN : 0) |
                                       ((entries[i].interest & kPollWrite) ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  const int n = poll(fds, count, timeoutMs);
  if (n < 0) return (errno == EINTR || WouldBlock(errno)) ? kIoWouldBlock : kIoFailed;
  for (size_t i = 0; i < count; ++i) {
    const short r = fds[i].revents;
    entries[i].events = ((r & (POLLIN | POLLPRI)) ? kPollRead : 0) |
                        ((r & POLLOUT) ? kPollWrite : 0) |
                        ((r & (POLLERR | POLLHUP | POLLNVAL)) ? kPollFault : 0);
  }
  return n;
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

void CloseSocket(SocketHandle s) { close(Fd(s)); }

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
