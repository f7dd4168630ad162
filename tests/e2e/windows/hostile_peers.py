#!/usr/bin/python3
"""orvalen.exe --probe under Wine against two hostile scripted peers in place
of the room server, beside the Linux build against the same peers:

  ignores-close  upgrades, welcomes the probe, reads everything and never
                 answers the probe's close, keeping TCP open;
  no-welcome     upgrades, reads the join and never sends anything;
  no-answer      reads the upgrade request and never answers it.

Each peer holds every connection open for HOLD_SECONDS, far beyond the
transport's time-outs (a 20 s receive time-out, the close not waited for).
The probe must end on its own before the peer lets go, with exit code 5
(no test signals came back), after its close with status 1000 where it had
a welcome. The times are printed, not judged.

ORVALEN_EXE is the Windows orvalen.exe; the Linux executable comes from
build/linux-release or build/linux-debug (or ORVALEN_LINUX_EXE)."""
import os
import sys
import threading
import time
import subprocess

ROOT = os.environ["ORVALEN_ROOT"]
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "client"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "windows"))

from harness import check, finish, ws_read_frame  # noqa: E402
from interop import command  # noqa: E402
from peer_test import server_frame  # noqa: E402

import base64  # noqa: E402
import hashlib  # noqa: E402
import socket  # noqa: E402

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
KEY = "00112233445566778899aabbccddeeff"
HOLD_SECONDS = 100         # how long the peer keeps a connection open
PROBE_LIMIT_SECONDS = 90   # a probe still running then has hung
PROBE_TOO_FEW_SIGNALS = 5


class HostilePeer:
    """Accepts connections on a loopback port and misbehaves on each."""

    def __init__(self, welcome, answer=True):
        self.welcome = welcome
        self.answer = answer
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.closes = []      # close payloads the clients sent
        self.connections = 0
        self.done = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.done.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        conn.settimeout(HOLD_SECONDS)
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                piece = conn.recv(4096)
                if not piece:
                    return
                request += piece
            if not self.answer:
                return  # the request is read, and nothing ever comes back
            key = b""
            for line in request.split(b"\r\n"):
                if line.lower().startswith(b"sec-websocket-key:"):
                    key = line.split(b":", 1)[1].strip()
            accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                         b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            joined = False
            while True:
                _, opcode, payload = ws_read_frame(conn, masked_expected=True)
                if opcode == 8:
                    self.closes.append(payload)  # and no answer: TCP stays open
                if not joined and self.welcome:
                    conn.sendall(server_frame("W", 0, b"Hostile room"))
                joined = True
        except (OSError, ConnectionError, ValueError):
            pass
        finally:
            self.done.wait(HOLD_SECONDS)
            conn.close()

    def close(self):
        self.done.set()
        self.listener.close()


def run_probe(kind, port):
    env = dict(os.environ, ORVALEN_KEY=KEY, ORVALEN_WINE_RAW="1")
    start = time.monotonic()
    proc = subprocess.Popen(command(kind, ["--probe", str(port)]), env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        code = proc.wait(timeout=PROBE_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        code = None
    return code, time.monotonic() - start


def case(name, welcome, answer=True):
    for kind in ("linux", "windows"):
        peer = HostilePeer(welcome, answer)
        try:
            code, took = run_probe(kind, peer.port)
        finally:
            peer.close()
        print(f"{name}: {kind} probe exit {code} after {took:.1f} s, "
              f"{peer.connections} connection(s)", flush=True)
        check(code == PROBE_TOO_FEW_SIGNALS,
              f"{name}: the {kind} probe ends on its own with exit 5 (got {code})")
        if welcome:
            check(any(c[:2] == b"\x03\xe8" for c in peer.closes),
                  f"{name}: the {kind} probe closes with status 1000")


def main():
    which = sys.argv[1] if len(sys.argv) > 1 else "both"
    if which in ("ignores-close", "both"):
        case("ignores-close", welcome=True)
    if which in ("no-welcome", "both"):
        case("no-welcome", welcome=False)
    if which in ("no-answer", "both"):
        case("no-answer", welcome=False, answer=False)
    finish()


if __name__ == "__main__":
    main()
