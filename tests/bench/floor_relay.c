/* Floor relay: the second reference of the relay benchmark. The least a
 * TCP WebSocket relay can do for server_relay_bench's load on Linux: one
 * level-triggered epoll set, frames read in place, each relayed message
 * written once into a scratch frame and handed to the kernel with one send
 * per receiver at once. It does only what the load generator needs: the
 * upgrade (the generator does not check the accept value, so none is
 * computed), rooms made by the first key seen, the join ("W" to the joiner,
 * "N" both ways), "A"/"V"/"C" relayed with the sender's slot, "H" echoed,
 * and back-pressure like the server's (pictures skipped for a receiver with
 * more than 64 KiB waiting, a receiver dropped past 256 KiB). Everything
 * else a real server must do (the dashboard, limits, time-outs, faults) is
 * left out. Figures only; it is never a product.
 *   floor_relay PORT */
#define _GNU_SOURCE /* accept4 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum {
  kMaxConns = 128,
  kMaxRooms = 64,
  kMembers = 4,
  kRxBytes = 65568 + 65568, /* a whole largest frame and the start of the next */
  kTxBytes = 262144,        /* queue for bytes the socket did not take */
  kVideoSkipBytes = 65536,
  kKeyChars = 32,
};

typedef struct Conn {
  int fd;       /* -1: free */
  int upgraded; /* the 101 answer has been sent */
  int joined;   /* "N" received */
  int room, slot;
  int writeInterest;
  size_t rxLen, txOff, txLen;
  uint8_t rx[kRxBytes];
  uint8_t tx[kTxBytes];
} Conn;

typedef struct Room {
  char key[kKeyChars + 1];
  Conn* members[kMembers];
} Room;

static Conn* gConns;
static Room gRooms[kMaxRooms];
static int gEpoll;
static uint8_t gScratch[14 + 65537 + 2];

static void SetInterest(Conn* c, int write) {
  if (c->writeInterest == write) return;
  struct epoll_event ev = {.events = EPOLLIN | (write ? EPOLLOUT : 0), .data.ptr = c};
  epoll_ctl(gEpoll, EPOLL_CTL_MOD, c->fd, &ev);
  c->writeInterest = write;
}

static void Drop(Conn* c) {
  if (c->fd < 0) return;
  if (c->upgraded && c->room >= 0) gRooms[c->room].members[c->slot] = NULL;
  close(c->fd); /* leaves the epoll set */
  c->fd = -1;
}

static void Flush(Conn* c) {
  while (c->txLen > 0) {
    const ssize_t n = send(c->fd, c->tx + c->txOff, c->txLen, MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      Drop(c);
      return;
    }
    c->txOff += (size_t)n;
    c->txLen -= (size_t)n;
  }
  if (c->txLen == 0) c->txOff = 0;
  SetInterest(c, c->txLen > 0);
}

/* One frame to one receiver: straight to the kernel when nothing waits. */
static void Deliver(Conn* r, const uint8_t* frame, size_t n, int video) {
  size_t sent = 0;
  if (r->txLen == 0) {
    const ssize_t s = send(r->fd, frame, n, MSG_NOSIGNAL);
    if (s < 0 && errno != EAGAIN) {
      Drop(r);
      return;
    }
    if (s > 0) sent = (size_t)s;
    if (sent == n) return;
  } else if (video && r->txLen > kVideoSkipBytes) {
    return;
  }
  if (r->txLen + (n - sent) > kTxBytes) {
    Drop(r);
    return;
  }
  if (r->txOff + r->txLen + (n - sent) > kTxBytes) {
    memmove(r->tx, r->tx + r->txOff, r->txLen);
    r->txOff = 0;
  }
  memcpy(r->tx + r->txOff + r->txLen, frame + sent, n - sent);
  r->txLen += n - sent;
  SetInterest(r, 1);
}

/* Writes the server frame for kind, slot, data into gScratch. */
static size_t MakeFrame(uint8_t kind, int slot, const uint8_t* data, size_t n) {
  const size_t len = n + 2;
  size_t h = 0;
  gScratch[h++] = 0x82;
  if (len <= 125) {
    gScratch[h++] = (uint8_t)len;
  } else if (len <= 65535) {
    gScratch[h++] = 126;
    gScratch[h++] = (uint8_t)(len >> 8);
    gScratch[h++] = (uint8_t)len;
  } else {
    gScratch[h++] = 127;
    for (int s = 56; s >= 0; s -= 8) gScratch[h++] = (uint8_t)((uint64_t)len >> s);
  }
  gScratch[h++] = kind;
  gScratch[h++] = (uint8_t)slot;
  if (n > 0) memcpy(gScratch + h, data, n);
  return h + n;
}

static void ToOthers(Conn* s, uint8_t kind, const uint8_t* data, size_t n) {
  const size_t len = MakeFrame(kind, s->slot, data, n);
  Room* room = &gRooms[s->room];
  for (int i = 0; i < kMembers; ++i) {
    Conn* r = room->members[i];
    if (r != NULL && r != s && r->joined) Deliver(r, gScratch, len, kind == 'V');
  }
}

static void HandleMessage(Conn* c, const uint8_t* m, size_t n) {
  if (n == 0) return;
  if (m[0] == 'N' && !c->joined) {
    c->joined = 1;
    Deliver(c, gScratch, MakeFrame('W', c->slot, NULL, 0), 0);
    Room* room = &gRooms[c->room];
    for (int i = 0; i < kMembers; ++i) {
      Conn* o = room->members[i];
      if (o == NULL || o == c || !o->joined) continue;
      Deliver(c, gScratch, MakeFrame('N', o->slot, NULL, 0), 0);
    }
    ToOthers(c, 'N', m + 1, n - 1);
  } else if (m[0] == 'H') {
    Deliver(c, gScratch, MakeFrame('H', c->slot, NULL, 0), 0);
  } else if (c->joined && (m[0] == 'A' || m[0] == 'V' || m[0] == 'C')) {
    ToOthers(c, m[0], m + 1, n - 1);
  }
}

static int FindRoom(const char* key) {
  int freeRoom = -1;
  for (int i = 0; i < kMaxRooms; ++i) {
    if (gRooms[i].key[0] == 0) {
      if (freeRoom < 0) freeRoom = i;
    } else if (strcmp(gRooms[i].key, key) == 0) {
      return i;
    }
  }
  if (freeRoom >= 0) memcpy(gRooms[freeRoom].key, key, kKeyChars + 1);
  return freeRoom;
}

static void HandleUpgrade(Conn* c) {
  c->rx[c->rxLen] = 0;
  char* end = strstr((char*)c->rx, "\r\n\r\n");
  if (end == NULL) return;
  const char* auth = strstr((char*)c->rx, "Authorization: Bearer ");
  char key[kKeyChars + 1];
  if (auth == NULL || sscanf(auth + 22, "%32[0-9a-f]", key) != 1) {
    Drop(c);
    return;
  }
  c->room = FindRoom(key);
  c->slot = -1;
  for (int i = 0; c->room >= 0 && i < kMembers && c->slot < 0; ++i) {
    if (gRooms[c->room].members[i] == NULL) c->slot = i;
  }
  if (c->slot < 0) {
    c->room = -1;
    Drop(c);
    return;
  }
  gRooms[c->room].members[c->slot] = c;
  c->upgraded = 1;
  static const char kAnswer[] =
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Accept: not-computed-by-the-floor-relay\r\n\r\n";
  Deliver(c, (const uint8_t*)kAnswer, sizeof kAnswer - 1, 0);
  const size_t used = (size_t)(end + 4 - (char*)c->rx);
  memmove(c->rx, c->rx + used, c->rxLen - used);
  c->rxLen -= used;
}

/* Relays every complete masked client frame held in c->rx. */
static void HandleFrames(Conn* c) {
  size_t off = 0;
  while (c->fd >= 0 && c->rxLen - off >= 2) {
    uint8_t* p = c->rx + off;
    uint64_t n = p[1] & 0x7F;
    size_t h = 2;
    if (n == 126) {
      if (c->rxLen - off < 4) break;
      n = ((uint64_t)p[2] << 8) | p[3];
      h = 4;
    } else if (n == 127) {
      if (c->rxLen - off < 10) break;
      n = 0;
      for (int i = 2; i < 10; ++i) n = (n << 8) | p[i];
      h = 10;
    }
    if (n > 65537) {
      Drop(c);
      return;
    }
    if (c->rxLen - off < h + 4 + n) break;
    uint8_t* payload = p + h + 4;
    for (uint64_t i = 0; i < n; ++i) payload[i] ^= p[h + (i & 3)];
    if ((p[0] & 0x0F) == 2) HandleMessage(c, payload, (size_t)n);
    off += h + 4 + (size_t)n;
  }
  if (c->fd < 0) return;
  memmove(c->rx, c->rx + off, c->rxLen - off);
  c->rxLen -= off;
}

static void Readable(Conn* c) {
  const ssize_t n = recv(c->fd, c->rx + c->rxLen, kRxBytes - 1 - c->rxLen, 0);
  if (n < 0 && errno == EAGAIN) return;
  if (n <= 0) {
    Drop(c);
    return;
  }
  c->rxLen += (size_t)n;
  if (!c->upgraded) HandleUpgrade(c);
  if (c->fd >= 0 && c->upgraded) HandleFrames(c);
}

static void AcceptAll(int listener) {
  for (;;) {
    const int fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK);
    if (fd < 0) return;
    Conn* c = NULL;
    for (int i = 0; i < kMaxConns && c == NULL; ++i) {
      if (gConns[i].fd < 0) c = &gConns[i];
    }
    if (c == NULL) {
      close(fd);
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    memset(c, 0, offsetof(Conn, rx));
    c->fd = fd;
    c->room = -1;
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = c};
    epoll_ctl(gEpoll, EPOLL_CTL_ADD, fd, &ev);
  }
}

int main(int argc, char** argv) {
  const int port = argc > 1 ? atoi(argv[1]) : 0;
  gConns = calloc(kMaxConns, sizeof(Conn));
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int reuse = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (gConns == NULL || port < 1 || port > 65535 ||
      bind(listener, (struct sockaddr*)&a, sizeof a) != 0 || listen(listener, 64) != 0) {
    perror("floor_relay");
    return 2;
  }
  for (int i = 0; i < kMaxConns; ++i) gConns[i].fd = -1;
  gEpoll = epoll_create1(0);
  struct epoll_event ev = {.events = EPOLLIN, .data.ptr = NULL};
  epoll_ctl(gEpoll, EPOLL_CTL_ADD, listener, &ev);
  struct epoll_event ready[kMaxConns + 1];
  for (;;) {
    const int n = epoll_wait(gEpoll, ready, kMaxConns + 1, 1000);
    for (int i = 0; i < n; ++i) {
      Conn* c = ready[i].data.ptr;
      if (c == NULL) {
        AcceptAll(listener);
        continue;
      }
      if (c->fd < 0) continue; /* dropped earlier in this batch */
      if (ready[i].events & (EPOLLERR | EPOLLHUP)) {
        Drop(c);
        continue;
      }
      if (ready[i].events & EPOLLIN) Readable(c);
      if (c->fd >= 0 && (ready[i].events & EPOLLOUT)) Flush(c);
    }
  }
}
