"""Shared helpers of the room server's whole-process tests: start the real
server on a free loopback port (natively or under Wine), raw HTTP, sign-in
and room creation through the dashboard, and a raw WebSocket client for
framing faults. Every process started here is stopped by its process id."""
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

PASSWORD = "e2e-admin-password-0123456789"
ROOT = os.environ.get("ORVALEN_ROOT", os.path.abspath(os.path.join(os.path.dirname(__file__), "../../..")))
EXE = os.environ.get("ORVALEN_EXE", "")
WINE = EXE.lower().endswith(".exe")
WS_KEY = "dGhlIHNhbXBsZSBub25jZQ=="


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def command(*args):
    """The command line that runs the built program with args."""
    if WINE:
        return [os.path.join(ROOT, "scripts", "wine-run"), EXE, *args]
    return [EXE, *args]


def program_env(extra=None):
    env = dict(os.environ)
    if WINE:
        env["ORVALEN_WINE_RAW"] = "1"  # wine-run execs wine: our pid is the program's
    env.update(extra or {})
    return env


class Server:
    """The server on a free port, working in its own temporary folder."""

    def __init__(self, files=None, password=PASSWORD, port=None):
        self.dir = tempfile.mkdtemp(prefix="orvalen-server-")
        for name, data in (files or {}).items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        self.port = port or free_port()
        env = program_env({"ORVALEN_ADMIN": password})
        self.errors = open(os.path.join(self.dir, "stderr.txt"), "w+b")
        self.proc = subprocess.Popen(command("--server", str(self.port)), cwd=self.dir, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.errors)
        deadline = time.time() + (60 if WINE else 15)
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("server exited with %d" % self.proc.returncode)
            try:
                if get(self.port, "/health")[2] == b"ok":
                    return
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise AssertionError("server did not come up")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def connect(port, timeout=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_all(s):
    chunks = []
    while True:
        try:
            d = s.recv(65536)
        except ConnectionResetError:
            break
        if not d:
            break
        chunks.append(d)
    return b"".join(chunks)


def split_response(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin1").split("\r\n")
    status = lines[0][9:] if lines and lines[0].startswith("HTTP/1.1 ") else ""
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(": ")
        headers[name.lower()] = value
    return status, headers, body


def request(port, raw):
    """Sends raw request bytes and returns (status, headers, body) once the
    server has closed the connection."""
    with connect(port) as s:
        s.sendall(raw)
        return split_response(read_all(s))


def get(port, path, headers=""):
    return request(port, ("GET %s HTTP/1.1\r\nHost: t\r\n%s\r\n" % (path, headers)).encode())


def post(port, path, body, cookie=None):
    extra = "Cookie: ov=%s\r\n" % cookie if cookie else ""
    data = body.encode()
    return request(port, b"POST " + path.encode() + b" HTTP/1.1\r\nHost: t\r\n" + extra.encode() +
                   b"Content-Length: " + str(len(data)).encode() + b"\r\n\r\n" + data)


def sign_in(port, password=PASSWORD):
    status, headers, _ = post(port, "/login", "password=" + password)
    assert status == "303 See Other", status
    m = re.match(r"ov=([0-9a-f]{32});", headers["set-cookie"])
    assert m, headers
    return m.group(1)


def create_room(port, token, title):
    """Creates a room through the dashboard and returns its key, read from
    the page."""
    status, _, _ = post(port, "/create", "csrf=%s&title=%s" % (token, title.replace(" ", "+")), token)
    assert status == "303 See Other", status
    _, _, page = get(port, "/admin", "Cookie: ov=%s\r\n" % token)
    keys = re.findall(rb"<strong>" + re.escape(title.encode()) + rb"</strong>.*?<code>([0-9a-f]{32})</code>", page)
    assert keys, page[-2000:]
    return keys[-1].decode()


def manage(port, token, key, act):
    return post(port, "/manage", "csrf=%s&key=%s&act=%s" % (token, key, act), token)[0]


def frame(payload, byte0=0x82, masked=True):
    """One client frame, masked with a random key unless told otherwise."""
    n = len(payload)
    if n <= 125:
        head = bytes([byte0, (0x80 if masked else 0) | n])
    elif n <= 65535:
        head = bytes([byte0, (0x80 if masked else 0) | 126]) + struct.pack(">H", n)
    else:
        head = bytes([byte0, (0x80 if masked else 0) | 127]) + struct.pack(">Q", n)
    if masked:
        mask = os.urandom(4)
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        head += mask
    return head + payload


class RawWs:
    """A WebSocket client written out byte by byte, for faults a library
    would never send."""

    def __init__(self, port, key, timeout=10):
        self.sock = connect(port, timeout)
        self.sock.sendall(("GET /call HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                           "Authorization: Bearer %s\r\n\r\n" % (WS_KEY, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            d = self.sock.recv(1)
            if not d:
                raise AssertionError("closed during handshake: %r" % head)
            head += d
        self.status = head[9:12].decode()
        self.buf = b""

    def send_frame(self, byte0, payload, masked=True):
        self.sock.sendall(frame(payload, byte0, masked))

    def send(self, message):
        self.send_frame(0x82, message)

    def _fill(self, n):
        while len(self.buf) < n:
            d = self.sock.recv(262144)
            if not d:
                raise EOFError("closed")
            self.buf += d

    def recv(self):
        """The next server frame as (byte0, payload); EOFError when closed."""
        self._fill(2)
        b0, b1 = self.buf[0], self.buf[1]
        assert b1 & 0x80 == 0, "server frames are never masked"
        n, h = b1 & 0x7F, 2
        if n == 126:
            self._fill(4)
            n, h = struct.unpack(">H", self.buf[2:4])[0], 4
        elif n == 127:
            self._fill(10)
            n, h = struct.unpack(">Q", self.buf[2:10])[0], 10
        self._fill(h + n)
        payload = self.buf[h:h + n]
        self.buf = self.buf[h + n:]
        return b0, payload

    def recv_message(self):
        b0, payload = self.recv()
        assert b0 == 0x82, hex(b0)
        return payload

    def closed_within(self, seconds):
        """True when the server closes the connection within the time, with
        no frame other than call messages before it."""
        self.sock.settimeout(seconds)
        try:
            while True:
                d = self.sock.recv(65536)
                if not d:
                    return True
                self.buf += d
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


def run(tests):
    """Runs the named test functions, prints a line per test, exits 1 on any
    failure."""
    failed = 0
    only = sys.argv[1:]
    for fn in tests:
        if only and fn.__name__ not in only:
            continue
        start = time.time()
        try:
            fn()
            print("ok   %-45s %.1fs" % (fn.__name__, time.time() - start), flush=True)
        except Exception as e:  # report every failure, then go on
            failed += 1
            print("FAIL %-45s %r" % (fn.__name__, e), flush=True)
            import traceback
            traceback.print_exc()
    sys.exit(1 if failed else 0)
