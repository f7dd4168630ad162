// Relay load generator for the room server: starts the real server, signs
// in, creates R rooms through the dashboard, joins M members per room, and
// for D seconds sends from every member audio ("A", 1280 bytes, 25 per
// second) and video ("V", default 20000 bytes, 12.5 per second) with send
// times stamped into the payloads. Reports delivery by kind, video skipped,
// one-way relay latency (p50, p99, max), the server's CPU seconds per
// relayed MB and its resident memory over the run. Figures only; nothing
// passes or fails.
//   server_relay_bench [--rooms R] [--members M] [--seconds D] [--video-bytes N]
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
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr char kPassword[] = "relay-benchmark-password-0123";
constexpr size_t kAudioBytes = 1280;
constexpr int64_t kAudioPeriodNs = 40'000'000;
constexpr int64_t kVideoPeriodNs = 80'000'000;
constexpr size_t kStampBytes = 8;

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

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
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t s = send(fd, p, n, MSG_NOSIGNAL);
    if (s < 0 && errno == EINTR) continue;
    if (s <= 0) return false;
    p += s;
    n -= static_cast<size_t>(s);
  }
  return true;
}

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

std::string Post(const std::string& path, const std::string& body, const std::string& token) {
  return "POST " + path + " HTTP/1.1\r\nCookie: ov=" + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A client frame with an all-zero mask, so the payload goes out unchanged.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f;
  const size_t n = payload.size();
  f.push_back(0x82);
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

struct Member {
  int fd;
  std::vector<uint8_t> in;  // bytes received, not yet parsed
};

struct Counters {
  int64_t audio = 0, video = 0, other = 0, bytes = 0;
  std::vector<int64_t> latencyNs;
};

// Parses whole server frames out of m.in; counts and times A and V.
void ParseFrames(Member& m, Counters& c, int64_t now) {
  size_t off = 0;
  for (;;) {
    if (m.in.size() - off < 2) break;
    const uint8_t* p = m.in.data() + off;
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
      memcpy(&stamp, msg + (msg[0] == 'A' ? 2 : 4), sizeof stamp);
      c.latencyNs.push_back(now - stamp);
      (msg[0] == 'A' ? c.audio : c.video) += 1;
    } else {
      c.other += 1;
    }
    c.bytes += static_cast<int64_t>(h + n);
    off += h + n;
  }
  m.in.erase(m.in.begin(), m.in.begin() + static_cast<ptrdiff_t>(off));
}

struct ProcStats {
  double cpuSeconds;
  long rssKiB;
};

ProcStats ReadProc(pid_t pid) {
  ProcStats s = {0, 0};
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  if (FILE* f = fopen(path, "r")) {
    char buf[1024];
    if (fgets(buf, sizeof buf, f)) {
      const char* p = strrchr(buf, ')');
      unsigned long utime = 0, stime = 0;
      if (p && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                      &stime) == 2) {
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
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(i), v.end());
  return static_cast<double>(v[i]) / 1e6;
}

int Run(int argc, char** argv) {
  int rooms = 16, members = 4, seconds = 10;
  size_t videoBytes = 20000;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rooms")
      rooms = atoi(argv[++i]);
    else if (a == "--members")
      members = atoi(argv[++i]);
    else if (a == "--seconds")
      seconds = atoi(argv[++i]);
    else if (a == "--video-bytes")
      videoBytes = static_cast<size_t>(atol(argv[++i]));
  }
  const char* exe = getenv("ORVALEN_EXE");
  if (exe == nullptr) {
    fprintf(stderr, "set ORVALEN_EXE to the built orvalen\n");
    return 2;
  }
  const int port = FreePort();
  setenv("ORVALEN_ADMIN", kPassword, 1);
  const std::string portText = std::to_string(port);
  char* args[] = {const_cast<char*>(exe), const_cast<char*>("--server"),
                  const_cast<char*>(portText.c_str()), nullptr};
  char dir[] = "/tmp/orvalen-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 2;
  pid_t server = 0;
  if (posix_spawn(&server, exe, nullptr, nullptr, args, environ) != 0) return 2;
  std::string health;
  for (int i = 0; i < 200 && health.find("\r\n\r\nok") == std::string::npos; ++i) {
    usleep(25000);
    health = Http(port, "GET /health HTTP/1.1\r\n\r\n");
  }
  std::smatch m;
  const std::string signIn = Http(port, Post("/login", std::string("password=") + kPassword, ""));
  if (!std::regex_search(signIn, m, std::regex("ov=([0-9a-f]{32});"))) {
    fprintf(stderr, "sign-in failed\n");
    kill(server, SIGTERM);
    return 1;
  }
  const std::string token = m[1];
  for (int r = 0; r < rooms; ++r) {
    Http(port, Post("/create", "csrf=" + token + "&title=Bench+" + std::to_string(r), token));
  }
  std::string page = Http(port, "GET /admin HTTP/1.1\r\nCookie: ov=" + token + "\r\n\r\n");
  std::vector<std::string> keys;
  const std::regex codeRe("<code>([0-9a-f]{32})</code>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), codeRe);
       it != std::sregex_iterator(); ++it) {
    keys.push_back((*it)[1]);
  }
  if (static_cast<int>(keys.size()) != rooms) {
    fprintf(stderr, "expected %d rooms, found %zu\n", rooms, keys.size());
    kill(server, SIGTERM);
    return 1;
  }

  std::vector<Member> all;
  for (int r = 0; r < rooms; ++r) {
    for (int k = 0; k < members; ++k) {
      const int fd = Connect(port);
      const std::string up =
          "GET /call HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
          "dGhlIHNhbXBsZSBub25jZQ==\r\nAuthorization: Bearer " +
          keys[r] + "\r\n\r\n";
      SendAll(fd, up.data(), up.size());
      std::string head;
      char ch;
      while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &ch, 1, 0) == 1) head += ch;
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
  counters.latencyNs.reserve(static_cast<size_t>(rooms * members * (members - 1)) *
                             static_cast<size_t>(seconds + 2) * 40);

  std::thread receiver([&] {
    std::vector<pollfd> fds(all.size());
    for (size_t i = 0; i < all.size(); ++i) fds[i] = {all[i].fd, POLLIN, 0};
    std::vector<uint8_t> buf(1 << 18);
    while (receiving) {
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (size_t i = 0; i < all.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const ssize_t n = recv(all[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) continue;
        const int64_t now = NowNs();
        all[i].in.insert(all[i].in.end(), buf.begin(), buf.begin() + n);
        ParseFrames(all[i], counters, now);
      }
    }
  });

  usleep(500000);  // joins and announcements settle
  const ProcStats before = ReadProc(server);
  long rssMin = before.rssKiB, rssMax = before.rssKiB;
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
          int64_t& due = kind == 0 ? nextAudio[i] : nextVideo[i];
          if (due <= now) {
            std::vector<uint8_t>& msg = kind == 0 ? audio : video;
            const int64_t stamp = NowNs();
            memcpy(msg.data() + (kind == 0 ? 1 : 3), &stamp, sizeof stamp);
            frame = Frame(msg);  // a zero mask leaves the stamp in place
            SendAll(all[i].fd, frame.data(), frame.size());
            (kind == 0 ? sentAudio : sentVideo) += 1;
            due += kind == 0 ? kAudioPeriodNs : kVideoPeriodNs;
          }
          soonest = std::min(soonest, due);
        }
      }
      now = NowNs();
      if (soonest > now) {
        timespec ts = {static_cast<time_t>((soonest - now) / 1'000'000'000),
                       static_cast<long>((soonest - now) % 1'000'000'000)};
        nanosleep(&ts, nullptr);
      }
    }
  });
  for (int s = 0; s < seconds; ++s) {
    sleep(1);
    const ProcStats p = ReadProc(server);
    rssMin = std::min(rssMin, p.rssKiB);
    rssMax = std::max(rssMax, p.rssKiB);
  }
  sender.join();
  const ProcStats after = ReadProc(server);
  usleep(1'000'000);  // let the last messages arrive
  receiving = false;
  receiver.join();

  const int64_t receivers = members - 1;
  const double expAudio = static_cast<double>(sentAudio * receivers);
  const double expVideo = static_cast<double>(sentVideo * receivers);
  const double cpu = after.cpuSeconds - before.cpuSeconds;
  const double relayedMb = static_cast<double>(counters.bytes) / 1e6;
  printf("rooms %d, members %d, %d s, video %zu bytes\n", rooms, members, seconds, videoBytes);
  printf("audio delivered   %" PRId64 " of %.0f (%.3f %% lost)\n", counters.audio, expAudio,
         expAudio > 0 ? 100.0 * (1 - static_cast<double>(counters.audio) / expAudio) : 0.0);
  printf("video delivered   %" PRId64 " of %.0f (%.3f %% skipped)\n", counters.video, expVideo,
         expVideo > 0 ? 100.0 * (1 - static_cast<double>(counters.video) / expVideo) : 0.0);
  printf("latency ms        p50 %.3f  p99 %.3f  max %.3f\n", Percentile(counters.latencyNs, 0.50),
         Percentile(counters.latencyNs, 0.99),
         counters.latencyNs.empty() ? 0.0
                                    : static_cast<double>(*std::max_element(
                                          counters.latencyNs.begin(), counters.latencyNs.end())) /
                                          1e6);
  printf("relayed           %.1f MB (%.1f MB/s)\n", relayedMb, relayedMb / seconds);
  printf("server cpu        %.2f s = %.1f %% of one core, %.4f s per relayed MB\n", cpu,
         100.0 * cpu / seconds, relayedMb > 0 ? cpu / relayedMb : 0.0);
  printf("server rss KiB    start %ld, min %ld, max %ld, end %ld\n", before.rssKiB, rssMin, rssMax,
         after.rssKiB);
  for (Member& mem : all) close(mem.fd);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (...) {  // std::regex and std::thread report by exceptions
    fprintf(stderr, "server_relay_bench: unexpected failure\n");
    return 1;
  }
}
