"""Shared pieces of the client's whole-process tests: the real room server on
a free loopback port, rooms made through its dashboard with curl, probes and
the call driver as child processes, a minimal WebSocket peer, and a TCP
proxy that can cut connections. Everything started here is stopped by
process id."""

import base64
import hashlib
import os
import queue
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

EXE = os.environ.get("ORVALEN_EXE", "")
DRIVER = os.environ.get("CLIENT_DRIVER", "")
ADMIN = "client-e2e-admin-password-0123456789"
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def finish():
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)
    print("all checks passed", flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """orvalen --server on a free port (or the given one)."""

    def __init__(self, port=None, exe=None):
        self.port = port or free_port()
        self.exe = exe or EXE
        self.proc = None
        self.jar = None
        self.start()

    def start(self):
        env = dict(os.environ, ORVALEN_ADMIN=ADMIN)
        self.dir = tempfile.mkdtemp(prefix="orvalen-client-e2e-")
        self.proc = subprocess.Popen([self.exe, "--server", str(self.port)], env=env,
                                     cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"server exited with {self.proc.returncode}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    break
            except OSError:
                time.sleep(0.05)
        self.jar = os.path.join(self.dir, "cookies")
        self.curl("-o", "/dev/null", "-d", f"password={ADMIN}", self.url("/login"))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def kill(self):
        """SIGKILL, as a crash or an out-of-memory kill ends it."""
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def curl(self, *args):
        out = subprocess.run(["curl", "-s", "-b", self.jar, "-c", self.jar, *args],
                             capture_output=True, timeout=20)
        return out.stdout.decode("utf-8", "replace")

    def page(self):
        return self.curl(self.url("/admin"))

    def csrf(self):
        m = re.search(r"name=csrf value=([0-9a-f]{32})", self.page())
        if not m:
            raise RuntimeError("not signed in to the dashboard")
        return m.group(1)

    def create_room(self, title="Client test"):
        before = set(re.findall(r"<code>([0-9a-f]{32})</code>", self.page()))
        self.curl("-o", "/dev/null", "-d", f"csrf={self.csrf()}&title={title.replace(' ', '+')}",
                  self.url("/create"))
        after = re.findall(r"<code>([0-9a-f]{32})</code>", self.page())
        new = [k for k in after if k not in before]
        if len(new) != 1:
            raise RuntimeError("room not created")
        return new[0]

    def rotate(self, key):
        self.curl("-o", "/dev/null", "-d", f"csrf={self.csrf()}&key={key}&act=rotate",
                  self.url("/manage"))

    def connected_count(self, key):
        m = re.search(r"<small>(\d) / 4 connected[^<]*</small><code>" + key, self.page())
        return int(m.group(1)) if m else -1


def probe(port, key, extra_env=None, exe=None):
    env = dict(os.environ)
    env.pop("ORVALEN_KEY", None)
    if key is not None:
        env["ORVALEN_KEY"] = key
    env.update(extra_env or {})
    args = [exe or EXE, "--probe"] + ([str(port)] if port is not None else [])
    return subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def wait_exit(proc, timeout=60):
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        return None, out, err
    return proc.returncode, out, err


class Driver:
    """The call driver: RunCallSession in call mode, its notices as lines."""

    def __init__(self, port, key, name="Driver", video=False, exe=None):
        env = dict(os.environ, ORVALEN_KEY=key)
        args = [exe or DRIVER, str(port), name] + (["--video"] if video else [])
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))
        self.lines.put((time.monotonic(), None))

    def wait_for(self, predicate, timeout):
        """The first line (time, text) after those already seen that matches."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                t, line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                return None
            self.seen.append((t, line))
            if predicate(line):
                return t, line

    def status(self, text, timeout):
        return self.wait_for(lambda l: l == "STATUS " + text, timeout)

    def command(self, text):
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def leave(self):
        self.command("leave")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


# --- A minimal WebSocket client, for a second member and upgrade checks ---

def ws_connect(port, key, host="127.0.0.1"):
    """Returns (status, socket or None)."""
    s = socket.create_connection((host, port), timeout=10)
    k = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /call HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {k}\r\nSec-WebSocket-Version: 13\r\n"
               f"Authorization: Bearer {key}\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.1 ") else 0
    if status != 101:
        s.close()
        return status, None
    return status, s


def ws_send(s, payload, opcode=2):
    mask = os.urandom(4)
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
    s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def ws_read_frame(s, masked_expected=False):
    """(fin, opcode, payload) of the next frame."""
    b0, b1 = read_exact(s, 2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", read_exact(s, 2))[0]
    elif n == 127:
        n = struct.unpack("!Q", read_exact(s, 8))[0]
    mask = read_exact(s, 4) if b1 & 0x80 else None
    if masked_expected and mask is None:
        raise ValueError("client frame not masked")
    payload = read_exact(s, n)
    if mask:
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bool(b0 & 0x80), b0 & 0x0F, payload


class Member:
    """A second participant on the real server that stays and echoes nothing:
    joins with a name and sends a heartbeat every 4 s."""

    def __init__(self, port, key, name):
        status, self.sock = ws_connect(port, key)
        if self.sock is None:
            raise RuntimeError(f"member refused with {status}")
        ws_send(self.sock, b"N" + name.encode())
        self.running = True
        self.messages = []
        threading.Thread(target=self._beat, daemon=True).start()
        threading.Thread(target=self._read, daemon=True).start()

    def _beat(self):
        while self.running:
            time.sleep(4)
            try:
                ws_send(self.sock, b"H")
            except OSError:
                return

    def _read(self):
        try:
            while self.running:
                self.messages.append(ws_read_frame(self.sock)[2])
        except (OSError, ConnectionError, ValueError):
            pass

    def close(self):
        self.running = False
        try:
            self.sock.close()
        except OSError:
            pass


class Proxy:
    """TCP forwarder from a free port to `target`; cut() drops every
    connection it carries (new ones are still accepted)."""

    def __init__(self, target):
        self.target = target
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.open = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                a, _ = self.listener.accept()
            except OSError:
                return
            try:
                b = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                a.close()
                continue
            with self.lock:
                self.open += [a, b]
            threading.Thread(target=self._pump, args=(a, b), daemon=True).start()
            threading.Thread(target=self._pump, args=(b, a), daemon=True).start()

    def _pump(self, src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        with self.lock:
            sockets, self.open = self.open, []
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
                s.close()
            except OSError:
                pass

    def close(self):
        self.cut()
        self.listener.close()


def flat_jpeg(level):
    """A 480 x 360 JPEG of one grey level."""
    ppm = b"P6\n480 360\n255\n" + bytes((level,)) * (480 * 360 * 3)
    return subprocess.run(["cjpeg", "-quality", "90"], input=ppm, capture_output=True,
                          check=True).stdout


class Sender:
    """A member that sends an audio block every 40 ms and a picture every
    80 ms; set_level changes the picture's grey level."""

    def __init__(self, port, key, name):
        status, self.sock = ws_connect(port, key)
        if self.sock is None:
            raise RuntimeError("sender refused with %d" % status)
        ws_send(self.sock, b"N" + name.encode())
        self.pictures = {}
        self.level = 40
        self.running = True
        threading.Thread(target=self._send, daemon=True).start()
        threading.Thread(target=self._drain, daemon=True).start()

    def set_level(self, level):
        if level not in self.pictures:
            self.pictures[level] = flat_jpeg(level)
        self.level = level

    def _send(self):
        block = b"A" + bytes(1280)
        tick = 0
        last_beat = time.monotonic()
        while self.running:
            try:
                ws_send(self.sock, block)
                if tick % 2 == 0 and self.level in self.pictures:
                    ws_send(self.sock, b"V" + self.pictures[self.level])
                if time.monotonic() - last_beat > 4:
                    ws_send(self.sock, b"H")
                    last_beat = time.monotonic()
            except OSError:
                return
            tick += 1
            time.sleep(0.04)

    def _drain(self):
        try:
            while self.running and self.sock.recv(65536):
                pass
        except OSError:
            pass

    def close(self):
        self.running = False
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the drain; the server sees the end
            self.sock.close()
        except OSError:
            pass
