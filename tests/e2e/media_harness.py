"""Shared pieces of the media whole-process tests and the latency benchmark:
a private PulseAudio (media_pulse.sh), the real room server with a room made
through its dashboard over HTTP (curl), call engines (media_call_driver)
steered over their standard input, and a recorder of the speaker sink that
finds a 1 kHz tone. Everything listens on loopback or a private socket and is
stopped by process id."""
import math
import os
import queue
import re
import socket
import subprocess
import tempfile
import threading
import time

ROOT = os.environ.get("ORVALEN_ROOT", os.path.join(os.path.dirname(__file__), "..", ".."))
EXE = os.environ.get("ORVALEN_EXE", "")
BUILD = os.environ.get("ORVALEN_BUILD", "")
PULSE = os.path.join(ROOT, "tests", "e2e", "media_pulse.sh")
DRIVER = os.path.join(BUILD, "tests", "media_call_driver")
RATE = 16000  # samples per second, mono S16LE everywhere
ADMIN_PASSWORD = "media-test-admin-password-42"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SoundServer:
    """PulseAudio with null sinks "mic" (default source: its monitor) and "spk"."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="orvalen-media-")
        subprocess.run([PULSE, "start", self.folder], check=True)
        self.env = dict(os.environ, PULSE_SERVER="unix:%s/run/native" % self.folder)
        self.tone = os.path.join(self.folder, "tone1k.raw")

    def play_into_mic(self, path):
        return subprocess.Popen(["paplay", "--device=mic", "--raw", "--format=s16le",
                                 "--rate=%d" % RATE, "--channels=1", path], env=self.env)

    def crash(self):
        """Kills the sound server (SIGKILL); restart() brings it back on the same socket."""
        subprocess.run([PULSE, "kill", self.folder], check=True)

    def restart(self):
        subprocess.run([PULSE, "start", self.folder], check=True)

    def stop(self):
        subprocess.run([PULSE, "stop", self.folder], check=False)


class RoomServer:
    """The real room server on a free loopback port, with one room."""

    def __init__(self, folder):
        self.port = free_port()
        env = dict(os.environ, ORVALEN_ADMIN=ADMIN_PASSWORD)
        self.proc = subprocess.Popen([EXE, "--server", str(self.port)], cwd=folder, env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base = "http://127.0.0.1:%d" % self.port
        self.base = base
        for _ in range(200):
            if self.curl(["-o", "/dev/null", "-w", "%{http_code}", base + "/health"]) == "200":
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("room server did not start")

    @staticmethod
    def curl(args):
        r = subprocess.run(["curl", "-s", "--max-time", "10"] + args, capture_output=True,
                           text=True)
        return r.stdout

    def create_room(self, title):
        """Signs in on the dashboard, creates a room and returns its key."""
        headers = self.curl(["-D", "-", "-o", "/dev/null", "--data-urlencode",
                             "password=" + ADMIN_PASSWORD, self.base + "/login"])
        token = re.search(r"Set-Cookie: ov=([0-9a-f]{32})", headers).group(1)
        cookie = "ov=" + token
        self.curl(["-o", "/dev/null", "-H", "Cookie: " + cookie, "--data-urlencode",
                   "csrf=" + token, "--data-urlencode", "title=" + title, self.base + "/create"])
        page = self.curl(["-H", "Cookie: " + cookie, self.base + "/admin"])
        m = re.search(r"<strong>" + re.escape(title) + r"</strong>.*?<code>([0-9a-f]{32})</code>",
                      page)
        if not m:
            raise RuntimeError("room not on the dashboard")
        return m.group(1)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Engine:
    """One call engine (media_call_driver) with its output lines in a queue."""

    def __init__(self, port, name, key, env):
        self.name = name
        self.lines = queue.Queue()
        self.seen = []
        self.proc = subprocess.Popen([DRIVER, str(port), name], env=dict(env, ORVALEN_KEY=key),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def wait_for(self, wanted, timeout=15.0):
        """Waits for the line `wanted`; returns the lines seen on the way."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            self.seen.append(line)
            if line == wanted:
                return True
        return False

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.send("leave")
            except (BrokenPipeError, OSError):
                pass
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def join(port, key, name, env, engines):
    """Starts an engine named `name`, adds it to `engines` (stopped by the
    caller) and returns whether it reached "Connected"."""
    engine = Engine(port, name, key, env)
    engines.append(engine)
    return engine.wait_for("status Connected")


def tone_level(samples, start, count, freq=1000.0):
    """Amplitude of `freq` in samples[start:start+count] (Goertzel)."""
    k = 2.0 * math.cos(2.0 * math.pi * freq / RATE)
    s1 = s2 = 0.0
    for i in range(start, start + count):
        s0 = samples[i] + k * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2.0 * math.sqrt(max(power, 0.0)) / count


class Recorder:
    """Records the speaker sink's monitor; keeps samples with arrival times."""

    def __init__(self, env, device="spk.monitor"):
        self.proc = subprocess.Popen(["parec", "--device=" + device, "--format=s16le",
                                      "--rate=%d" % RATE, "--channels=1", "--latency-msec=10",
                                      "--raw"], env=env, stdout=subprocess.PIPE)
        self.samples = []
        self.arrivals = []  # (index after the chunk, monotonic time it arrived)
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        import array
        while True:
            chunk = self.proc.stdout.read1(640) if hasattr(self.proc.stdout, "read1") else \
                self.proc.stdout.read(640)
            if not chunk:
                return
            now = time.monotonic()
            if len(chunk) % 2:
                chunk = chunk[:-1]
            a = array.array("h")
            a.frombytes(chunk)
            with self.lock:
                self.samples.extend(a)
                self.arrivals.append((len(self.samples), now))

    def position(self):
        with self.lock:
            return len(self.samples)

    def tone_windows(self, begin, end, window=640, threshold=1500.0):
        """Number of `window`-sample windows in [begin, end) that carry the tone."""
        with self.lock:
            samples = self.samples[begin:end]
        return sum(1 for i in range(0, len(samples) - window + 1, window)
                   if tone_level(samples, i, window) > threshold)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
