// Relay load generator for the room server, with two references run
// beside it: the floor relay (tests/bench/floor_relay.c, the least a TCP
// WebSocket relay can do here) and a Node.js relay on the `ws` package
// (tests/bench/node_relay.js). For each target it starts the relay, makes
// R rooms (through the dashboard for the real server, by key for the
// references), joins M members per room, and for D seconds sends from every
// member audio ("A", 1280 bytes, 25 per second) and video ("V", default
// 20000 bytes, 12.5 per second) with send times stamped into the payloads.
// It reports delivery by kind, video skipped, one-way relay latency (p50,
// p99, max), the relay's CPU seconds per relayed MB and its resident memory.
// The targets run K rounds in alternating order (the machine is shared and
// noisy: the paired ratios of each round and their medians are what to
// read). Figures only; nothing passes or fails.
//   server_relay_bench [--rooms R] [--members M] [--seconds D]
//                      [--video-bytes N] [--rounds K] [--targets ours,floor,node]
// ORVALEN_EXE names the server; ORVALEN_BUILD (floor_relay) and
// ORVALEN_ROOT (node_relay.js, build/npm) find the references, which are
// left out with a note when missing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Measures relays from the outside, as their WebSocket clients and as the reader of their /proc
// entries. Run parses the options and calls RunOnce per round and target; RunOnce starts a relay,
// joins the members, then lets a sender and a receiver thread work while the main thread samples
// memory. The sender writes the clock into each payload and the receiver subtracts it on arrival,
// which works because both are in one process. The threads share the sockets, but the counters
// belong to the receiver until it is joined, and the results are worked out after that.
extern char** environ;

namespace {

constexpr char kPassword[] = "relay-benchmark-password-0123";
constexpr size_t kAudioBytes = 1280;
constexpr int64_t kAudioPeriodNs = 40'000'000;
constexpr int64_t kVideoPeriodNs = 80'000'000;
// The stamp is a raw int64_t from NowNs in the machine's own byte order, copied in and out with
// memcpy because its place in the message is not aligned.
constexpr size_t kStampBytes = 8;

int64_t NowNs() {
  timespec ts;
  // The monotonic clock does not jump when the wall clock is set, so differences between two
  // readings stay usable as latencies and deadlines.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Returns a blocking loopback socket that the caller must close, or -1 when nothing accepts on the
// port. WaitForPort relies on that -1 to keep trying.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  // Without this, small audio frames could be held back while earlier data is unacknowledged, and
  // that wait would be counted as relay latency.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One send may take just part of the data, so the loop moves on by what was accepted. The sockets
// block, so a relay that stops reading holds up the caller here.
bool SendAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the benchmark.
    const ssize_t s = send(fd, p, n, MSG_NOSIGNAL);
    if (s < 0 && errno == EINTR) continue;
    if (s <= 0) return false;
    p += s;
    n -= static_cast<size_t>(s);
  }
  return true;
}

// Reads until the server closes the connection, so it suits servers that close after each
// response. The result holds headers and body together, and is empty when no connection could be
// made.
std::string Http(int port, const std::string& req) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  SendAll(fd, req.data(), req.size());
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// Builds the request text for Http. The body must already be form encoded, and the token travels
// as the ov cookie; signing in passes an empty one.
std::string Post(const std::string& path, const std::string& body, const std::string& token) {
  return "POST " + path + " HTTP/1.1\r\nCookie: ov=" + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A client frame with an all-zero mask, so the payload goes out unchanged.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f;
  const size_t n = payload.size();
  // 0x82 is the final-fragment bit plus opcode 2, a whole binary message in one frame.
  f.push_back(0x82);
  // The length takes the shortest of three forms, with bit 0x80 marking a masked frame as clients
  // must send. An audio payload of 1281 bytes (0x0501) uses the 126 form with length bytes 05 01,
  // so its header is 2 + 2 + 4 = 8 bytes.
  if (n <= 125) {
    f.push_back(static_cast<uint8_t>(0x80 | n));
  } else if (n <= 65535) {
    f.push_back(0x80 | 126);
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
  } else {
    f.push_back(0x80 | 127);
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(n >> s));
  }
  for (int i = 0; i < 4; ++i) f.push_back(0);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// One client connection. Once the threads run, the sender writes to fd while the receiver reads
// from it and is alone in touching the input buffer.
struct Member {
  int fd;
  std::vector<uint8_t> in;  // bytes received, not yet parsed
};

// Filled by the receiver thread without locks, so read it after that thread is joined. The byte
// count takes in frame headers and messages that are neither audio nor video.
struct Counters {
  int64_t audio = 0, video = 0, other = 0, bytes = 0;
  std::vector<int64_t> latencyNs;
};

// Parses whole server frames out of m.in; counts and times A and V.
void ParseFrames(Member& m, Counters& c, int64_t now) {
  size_t off = 0;
  for (;;) {
    // A read can end anywhere, even inside a header, so each step checks that enough bytes are
    // there and otherwise leaves the rest for the next call.
    if (m.in.size() - off < 2) break;
    const uint8_t* p = m.in.data() + off;
    // Server frames carry no mask, so the low seven bits give the length or its form, and the
    // payload follows the length directly.
    uint64_t n = p[1] & 0x7F;
    size_t h = 2;
    if (n == 126) {
      if (m.in.size() - off < 4) break;
      n = (static_cast<uint64_t>(p[2]) << 8) | p[3];
      h = 4;
    } else if (n == 127) {
      if (m.in.size() - off < 10) break;
      n = 0;
      for (int i = 2; i < 10; ++i) n = (n << 8) | p[i];
      h = 10;
    }
    if (m.in.size() - off < h + n) break;
    const uint8_t* msg = p + h;
    if (n >= 2 + kStampBytes && (msg[0] == 'A' || msg[0] == 'V')) {
      // The stamp opens an audio block and follows FF D8 in a picture.
      int64_t stamp;
      // The stamp sits one byte later than where the sender wrote it, 2 instead of 1 for audio and
      // 4 instead of 3 for video, since a relayed message has one more byte in front.
      memcpy(&stamp, msg + (msg[0] == 'A' ? 2 : 4), sizeof stamp);
      c.latencyNs.push_back(now - stamp);
      (msg[0] == 'A' ? c.audio : c.video) += 1;
    } else {
      c.other += 1;
    }
    c.bytes += static_cast<int64_t>(h + n);
    off += h + n;
  }
  // Erasing once after the loop moves the unfinished tail a single time instead of once per frame.
  m.in.erase(m.in.begin(), m.in.begin() + static_cast<ptrdiff_t>(off));
}

struct ProcStats {
  double cpuSeconds;
  long rssKiB;
};

// Reads the process's CPU time and resident memory from /proc. A value that can't be read stays
// zero.
ProcStats ReadProc(pid_t pid) {
  ProcStats s = {0, 0};
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  if (FILE* f = fopen(path, "r")) {
    char buf[1024];
    if (fgets(buf, sizeof buf, f)) {
      // The process name stands in parentheses and may itself hold spaces or parentheses, so the
      // fields are counted from the last closing one. The scan then skips eleven fields to reach
      // user and system time.
      const char* p = strrchr(buf, ')');
      unsigned long utime = 0, stime = 0;
      if (p && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                      &stime) == 2) {
        // Both times are in clock ticks: at 100 ticks per second, 250 ticks are 2.5 seconds.
        s.cpuSeconds = static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
      }
    }
    fclose(f);
  }
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  if (FILE* f = fopen(path, "r")) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "VmRSS: %ld", &s.rssKiB) == 1) break;
    }
    fclose(f);
  }
  return s;
}

// Binding to port zero makes the kernel choose a port, getsockname reads it back, and closing the
// socket lets the relay bind it.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  (void)getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

double Percentile(std::vector<int64_t>& v, double q) {
  if (v.empty()) return 0;
  // For 200 samples and q = 0.99 the index is 198. The minimum keeps q = 1 inside the vector.
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  // Puts just the wanted element in its sorted place, which is cheaper than a full sort. It
  // reorders the caller's vector, which is harmless here because later uses don't depend on order.
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(i), v.end());
  return static_cast<double>(v[i]) / 1e6;
}

struct Options {
  int rooms = 16, members = 4, seconds = 10, rounds = 3;
  size_t videoBytes = 20000;
  std::vector<std::string> targets = {"ours", "floor", "node"};
};

// The flag stays false until a run has been measured to its end. Expected counts are messages sent
// times the receivers each one should reach.
struct Result {
  bool ok = false;
  int64_t audio = 0, video = 0;
  double expAudio = 0, expVideo = 0;
  double p50 = 0, p99 = 0, max = 0;
  double relayedMb = 0, cpu = 0;
  long rssStart = 0, rssMin = 0, rssMax = 0, rssEnd = 0;
};

// A started relay: its process and the room keys its members use.
struct Relay {
  pid_t pid = 0;
  std::vector<std::string> keys;
};

bool WaitForPort(int port, pid_t pid) {
  // 400 tries with 25 ms between them give a relay about ten seconds to start listening.
  for (int i = 0; i < 400; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    const int fd = Connect(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    usleep(25000);
  }
  return false;
}

// Waits for the process to be gone, so one target's relay no longer uses the machine when the next
// is measured.
void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The real server: rooms through the dashboard, keys read from its page.
bool StartOurs(const Options& o, int port, Relay* relay) {
  const char* exe = getenv("ORVALEN_EXE");
  if (exe == nullptr) {
    fprintf(stderr, "set ORVALEN_EXE to the built orvalen\n");
    return false;
  }
  // Must come before the spawn, because the child gets a copy of the environment as it is then.
  setenv("ORVALEN_ADMIN", kPassword, 1);
  const std::string portText = std::to_string(port);
  char* args[] = {const_cast<char*>(exe), const_cast<char*>("--server"),
                  const_cast<char*>(portText.c_str()), nullptr};
  if (posix_spawn(&relay->pid, exe, nullptr, nullptr, args, environ) != 0) return false;
  std::string health;
  // Polls for up to about five seconds until a response body starts with "ok"; the blank line in
  // the search text ties the match to the start of the body.
  for (int i = 0; i < 200 && health.find("\r\n\r\nok") == std::string::npos; ++i) {
    usleep(25000);
    health = Http(port, "GET /health HTTP/1.1\r\n\r\n");
  }
  std::smatch m;
  const std::string signIn = Http(port, Post("/login", std::string("password=") + kPassword, ""));
  if (!std::regex_search(signIn, m, std::regex("ov=([0-9a-f]{32});"))) {
    fprintf(stderr, "sign-in failed\n");
    return false;
  }
  const std::string token = m[1];
  for (int r = 0; r < o.rooms; ++r) {
    // The session token is sent twice, as the cookie and as the csrf form field. The response is
    // ignored, since the room count below shows whether the creations worked.
    Http(port, Post("/create", "csrf=" + token + "&title=Bench+" + std::to_string(r), token));
  }
  const std::string page = Http(port, "GET /admin HTTP/1.1\r\nCookie: ov=" + token + "\r\n\r\n");
  const std::regex codeRe("<code>([0-9a-f]{32})</code>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), codeRe);
       it != std::sregex_iterator(); ++it) {
    relay->keys.push_back((*it)[1]);
  }
  // RunOnce indexes the keys by room number, so there must be exactly one per room.
  if (static_cast<int>(relay->keys.size()) != o.rooms) {
    fprintf(stderr, "expected %d rooms, found %zu\n", o.rooms, relay->keys.size());
    return false;
  }
  return true;
}

// A reference relay: rooms are made by the first member that names a key.
bool StartReference(const Options& o, const std::string& target, int port, Relay* relay) {
  const char* root = getenv("ORVALEN_ROOT");
  const char* build = getenv("ORVALEN_BUILD");
  const std::string portText = std::to_string(port);
  std::string program, script, nodePath;
  if (target == "floor") {
    if (build == nullptr) return false;
    program = std::string(build) + "/tests/floor_relay";
    if (access(program.c_str(), X_OK) != 0) return false;
  } else {
    if (root == nullptr) return false;
    script = std::string(root) + "/tests/bench/node_relay.js";
    nodePath = std::string(root) + "/build/npm/node_modules";
    program = "/usr/bin/node";
    if (access(program.c_str(), X_OK) != 0 || access((nodePath + "/ws").c_str(), R_OK) != 0) {
      return false;
    }
    // Lets the script find the ws package outside its own directory; the spawned process inherits
    // the variable.
    setenv("NODE_PATH", nodePath.c_str(), 1);
  }
  std::vector<char*> args = {const_cast<char*>(program.c_str())};
  if (!script.empty()) args.push_back(const_cast<char*>(script.c_str()));
  args.push_back(const_cast<char*>(portText.c_str()));
  args.push_back(nullptr);
  if (posix_spawn(&relay->pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
    return false;
  }
  if (!WaitForPort(port, relay->pid)) return false;
  for (int r = 0; r < o.rooms; ++r) {
    char key[33];
    // Pads the number to 32 hex digits, the same length as the dashboard's codes, so room 1 gets
    // 24 zeros followed by be0c4001. The buffer's 33rd byte is for the terminator.
    snprintf(key, sizeof key, "%032x", 0xbe0c4000 + r);
    relay->keys.push_back(key);
  }
  return true;
}

// Takes one target through start, joins, timed load and shutdown. A result whose ok is false means
// the relay didn't start or refused a member.
Result RunOnce(const Options& o, const std::string& target) {
  Result res;
  const int port = FreePort();
  Relay relay;
  const bool started =
      target == "ours" ? StartOurs(o, port, &relay) : StartReference(o, target, port, &relay);
  if (!started) {
    // The process id is still zero when nothing was spawned; otherwise the relay came up in part
    // and has to be stopped.
    if (relay.pid > 0) Stop(relay.pid);
    return res;
  }
  const pid_t server = relay.pid;
  const int rooms = o.rooms, members = o.members, seconds = o.seconds;
  const size_t videoBytes = o.videoBytes;

  std::vector<Member> all;
  for (int r = 0; r < rooms; ++r) {
    for (int k = 0; k < members; ++k) {
      const int fd = Connect(port);
      const std::string up =
          "GET /call HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Authorization: Bearer " +
          relay.keys[r] + "\r\n\r\n";
      SendAll(fd, up.data(), up.size());
      // The response is read one byte at a time up to the blank line, so frames sent right behind
      // the headers stay in the socket for the receiver.
      std::string head;
      char ch;
      while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &ch, 1, 0) == 1) head += ch;
      if (head.rfind("HTTP/1.1 101 ", 0) != 0) {
        fprintf(stderr, "%s refused the upgrade: %.40s\n", target.c_str(), head.c_str());
        for (Member& mem : all) close(mem.fd);
        close(fd);
        Stop(server);
        return res;
      }
      const std::string name = "Nmember" + std::to_string(k);
      const auto f = Frame(std::vector<uint8_t>(name.begin(), name.end()));
      SendAll(fd, f.data(), f.size());
      all.push_back({fd, {}});
      usleep(2000);
    }
  }

  std::atomic<bool> sending{true}, receiving{true};
  std::atomic<int64_t> sentAudio{0}, sentVideo{0};
  Counters counters;
  // Room for 40 latencies per second and receiving pair, above the 37.5 messages sent, with two
  // spare seconds. The defaults give 16 * 4 * 3 * 12 * 40 = 92160 entries, so the vector need not
  // grow while arrivals are being timed.
  counters.latencyNs.reserve(static_cast<size_t>(rooms * members * (members - 1)) *
                             static_cast<size_t>(seconds + 2) * 40);

  std::thread receiver([&] {
    std::vector<pollfd> fds(all.size());
    for (size_t i = 0; i < all.size(); ++i) fds[i] = {all[i].fd, POLLIN, 0};
    std::vector<uint8_t> buf(1 << 18);
    while (receiving) {
      // The 100 ms timeout lets the thread notice the cleared flag even when no data comes.
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (size_t i = 0; i < all.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const ssize_t n = recv(all[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) continue;
        // One arrival time serves every frame completed by this read, so parsing time is not added
        // to the later ones.
        const int64_t now = NowNs();
        all[i].in.insert(all[i].in.end(), buf.begin(), buf.begin() + n);
        ParseFrames(all[i], counters, now);
      }
    }
  });

  usleep(500000);  // joins and announcements settle
  // Taken after the joins, so their CPU time stays out of the measured difference.
  const ProcStats before = ReadProc(server);
  res.rssStart = res.rssMin = res.rssMax = before.rssKiB;
  std::thread sender([&] {
    std::vector<uint8_t> audio(1 + kAudioBytes, 0x11), video(1 + videoBytes, 0x22);
    audio[0] = 'A';
    video[0] = 'V';
    video[1] = 0xFF;
    video[2] = 0xD8;
    const size_t n = all.size();
    std::vector<int64_t> nextAudio(n), nextVideo(n);
    const int64_t start = NowNs();
    for (size_t i = 0; i < n; ++i) {  // spread the members over the periods
      // With 64 members, audio starts 0.625 ms apart and video 1.25 ms apart, so the relay sees a
      // steady stream instead of a burst each period.
      nextAudio[i] = start + static_cast<int64_t>(i) * kAudioPeriodNs / static_cast<int64_t>(n);
      nextVideo[i] = start + static_cast<int64_t>(i) * kVideoPeriodNs / static_cast<int64_t>(n);
    }
    const int64_t end = start + static_cast<int64_t>(seconds) * 1'000'000'000;
    std::vector<uint8_t> frame;
    while (sending) {
      int64_t now = NowNs();
      if (now >= end) break;
      int64_t soonest = end;
      for (size_t i = 0; i < n; ++i) {
        for (int kind = 0; kind < 2; ++kind) {
          // A reference, so that moving the due time on below updates the member's own schedule.
          int64_t& due = kind == 0 ? nextAudio[i] : nextVideo[i];
          if (due <= now) {
            std::vector<uint8_t>& msg = kind == 0 ? audio : video;
            // Stamped at the moment of sending, not at the due time, so a late sender doesn't
            // count as relay latency, though time blocked in SendAll does.
            const int64_t stamp = NowNs();
            memcpy(msg.data() + (kind == 0 ? 1 : 3), &stamp, sizeof stamp);
            frame = Frame(msg);  // a zero mask leaves the stamp in place
            SendAll(all[i].fd, frame.data(), frame.size());
            (kind == 0 ? sentAudio : sentVideo) += 1;
            // Steps from the due time, not from the present, so a late sender catches up and the
            // average rate holds.
            due += kind == 0 ? kAudioPeriodNs : kVideoPeriodNs;
          }
          soonest = std::min(soonest, due);
        }
      }
      now = NowNs();
      // Sleeps until the next message is due. The search started from the end time, so the sleep
      // is not set to go beyond it.
      if (soonest > now) {
        timespec ts = {static_cast<time_t>((soonest - now) / 1'000'000'000),
                       static_cast<long>((soonest - now) % 1'000'000'000)};
        nanosleep(&ts, nullptr);
      }
    }
  });
  // The main thread samples memory once a second while the other two work, so short peaks between
  // samples can be missed.
  for (int s = 0; s < seconds; ++s) {
    sleep(1);
    const ProcStats p = ReadProc(server);
    res.rssMin = std::min(res.rssMin, p.rssKiB);
    res.rssMax = std::max(res.rssMax, p.rssKiB);
  }
  sender.join();
  const ProcStats after = ReadProc(server);
  usleep(1'000'000);  // let the last messages arrive
  // The receiver has to be stopped and joined before the counters are read below.
  receiving = false;
  receiver.join();

  // A message goes to everyone in the room but its sender. With the defaults, 64 members sending
  // 25 audio blocks a second for 10 seconds make 16000, and 48000 expected arrivals.
  const int64_t receivers = members - 1;
  res.ok = true;
  res.audio = counters.audio;
  res.video = counters.video;
  res.expAudio = static_cast<double>(sentAudio * receivers);
  res.expVideo = static_cast<double>(sentVideo * receivers);
  res.cpu = after.cpuSeconds - before.cpuSeconds;
  res.relayedMb = static_cast<double>(counters.bytes) / 1e6;
  res.p50 = Percentile(counters.latencyNs, 0.50);
  res.p99 = Percentile(counters.latencyNs, 0.99);
  res.max = counters.latencyNs.empty()
                ? 0.0
                : static_cast<double>(
                      *std::max_element(counters.latencyNs.begin(), counters.latencyNs.end())) /
                      1e6;
  res.rssEnd = after.rssKiB;
  for (Member& mem : all) close(mem.fd);
  Stop(server);
  return res;
}

// Dividing by the megabytes delivered makes runs comparable when a relay skipped video. Zero
// stands for a run in which nothing arrived.
double CpuPerMb(const Result& r) { return r.relayedMb > 0 ? r.cpu / r.relayedMb : 0.0; }

// Takes a copy, so sorting leaves the caller's round order alone. An even count gives the mean of
// the middle two: 1, 2, 4, 9 gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintRun(const std::string& target, int round, const Options& o, const Result& r) {
  printf("round %d %-5s audio %" PRId64 "/%.0f (%.3f %% lost)  video %" PRId64
         "/%.0f (%.3f %% skipped)  latency p50 %.3f p99 %.3f max %.3f ms  %.1f MB/s  cpu %.2f s = "
         "%.1f %% of a core, %.5f s/MB  rss %ld-%ld KiB\n",
         round, target.c_str(), r.audio, r.expAudio,
         r.expAudio > 0 ? 100.0 * (1 - static_cast<double>(r.audio) / r.expAudio) : 0.0, r.video,
         r.expVideo, r.expVideo > 0 ? 100.0 * (1 - static_cast<double>(r.video) / r.expVideo) : 0.0,
         r.p50, r.p99, r.max, r.relayedMb / o.seconds, r.cpu, 100.0 * r.cpu / o.seconds,
         CpuPerMb(r), r.rssMin, r.rssMax);
  // Shows each round's line at once even when the output goes to a pipe or a file.
  fflush(stdout);
}

int Run(int argc, char** argv) {
  Options o;
  // Stops one short of the end so that a flag has a value after it; a last flag without one is
  // ignored, as are unknown words.
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rooms") {
      o.rooms = atoi(argv[++i]);
    } else if (a == "--members") {
      o.members = atoi(argv[++i]);
    } else if (a == "--seconds") {
      o.seconds = atoi(argv[++i]);
    } else if (a == "--video-bytes") {
      o.videoBytes = static_cast<size_t>(atol(argv[++i]));
    } else if (a == "--rounds") {
      o.rounds = std::max(1, atoi(argv[++i]));
    } else if (a == "--targets") {
      o.targets.clear();
      const std::string list = argv[++i];
      // Cuts the list at commas, with the minimum turning "not found" into the end. For
      // "ours,floor" the pieces start at 0 and 5, and the next start, 11, ends the loop.
      for (size_t p = 0; p <= list.size();) {
        const size_t q = std::min(list.find(',', p), list.size());
        o.targets.push_back(list.substr(p, q - p));
        p = q + 1;
      }
    }
  }
  char dir[] = "/tmp/orvalen-bench-XXXXXX";
  // The relays inherit this fresh directory as their working directory. Relative paths in the
  // environment variables would be looked up from here, so give absolute ones.
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 2;
  printf("rooms %d, members %d, %d s per run, video %zu bytes, %d rounds in alternating order\n",
         o.rooms, o.members, o.seconds, o.videoBytes, o.rounds);
  std::map<std::string, std::vector<Result>> results;
  std::map<std::string, bool> missing;
  for (int round = 0; round < o.rounds; ++round) {
    std::vector<std::string> order = o.targets;
    // Turning the order round every second round keeps a target from always running first, so slow
    // drift in the machine's load is spread over them.
    if (round % 2 == 1) std::reverse(order.begin(), order.end());
    for (const std::string& t : order) {
      if (missing[t]) continue;
      const Result r = RunOnce(o, t);
      if (!r.ok) {
        printf("%s: not run (not built or not installed; scripts/setup, scripts/bench)\n",
               t.c_str());
        // A target that failed once is left out of the remaining rounds. Without the real server
        // there is nothing to compare, so that case ends the program.
        missing[t] = true;
        if (t == "ours") return 1;
        continue;
      }
      PrintRun(t, round + 1, o, r);
      results[t].push_back(r);
    }
  }
  printf("\nmedians over %d rounds:\n", o.rounds);
  printf("%-6s %12s %12s %10s %10s %12s %10s\n", "target", "cpu s/MB", "% of a core", "p50 ms",
         "p99 ms", "audio lost", "video skip");
  for (const std::string& t : o.targets) {
    const std::vector<Result>& rs = results[t];
    if (rs.empty()) continue;
    std::vector<double> perMb, core, p50, p99, lost, skipped;
    for (const Result& r : rs) {
      perMb.push_back(CpuPerMb(r));
      core.push_back(100.0 * r.cpu / o.seconds);
      p50.push_back(r.p50);
      p99.push_back(r.p99);
      // Audio loss is kept as a count of messages, while skipped video is a percentage.
      lost.push_back(r.expAudio - static_cast<double>(r.audio));
      skipped.push_back(r.expVideo > 0 ? 100.0 * (1 - static_cast<double>(r.video) / r.expVideo)
                                       : 0.0);
    }
    printf("%-6s %12.5f %11.1f%% %10.3f %10.3f %12.0f %9.3f%%\n", t.c_str(), Median(perMb),
           Median(core), Median(p50), Median(p99), Median(lost), Median(skipped));
  }
  // Ratios of CPU per relayed MB, paired within each round.
  for (const char* ref : {"floor", "node"}) {
    const std::vector<Result>& ours = results["ours"];
    const std::vector<Result>& other = results[ref];
    // Rounds are paired by index, so a reference that missed a round gets no ratios.
    if (ours.empty() || other.size() != ours.size()) continue;
    std::vector<double> ratios;
    printf("ours/%-5s cpu per relayed MB, by round:", ref);
    for (size_t i = 0; i < ours.size(); ++i) {
      // Below 1 means the real server used less CPU per megabyte: 0.004 against 0.005 gives 0.80.
      // A reference with no measured CPU time yields 0.
      ratios.push_back(CpuPerMb(other[i]) > 0 ? CpuPerMb(ours[i]) / CpuPerMb(other[i]) : 0.0);
      printf(" %.2f", ratios.back());
    }
    printf("  median %.2f x\n", Median(ratios));
  }
  return 0;
}

}  // namespace

// Exits with 0 after a full report, 1 when the real server could not be run or an exception
// arrived, and 2 when the temporary directory could not be made or entered.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (...) {  // std::regex and std::thread report by exceptions
    fprintf(stderr, "server_relay_bench: unexpected failure\n");
    return 1;
  }
}
