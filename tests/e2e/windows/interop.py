#!/usr/bin/python3
"""Whole-process checks of the Windows build under Wine against the Linux
build: servers and probes of both platforms in one room, with every room
made through the admin dashboard over HTTP by curl.

  interop.py matrix SERVER PROBE_A PROBE_B   each of linux|windows; both probes exit 0
  interop.py alone                           one Windows probe in its room exits 5
  interop.py bad-key                         a malformed ORVALEN_KEY exits 3
  interop.py command-line                    the Windows command line picks modes and ports

ORVALEN_EXE is the Windows orvalen.exe; the Linux executable is
ORVALEN_LINUX_EXE or the one of build/linux-release or build/linux-debug.
Every process started here listens on loopback only and is stopped by its
process id.
"""
import os
import re
import secrets
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.environ["ORVALEN_ROOT"]
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
WINDOWS_EXE = os.environ["ORVALEN_EXE"]

SERVER_START_SECONDS = 90   # a first Wine start in a fresh prefix is slow
PROBE_CONNECT_SECONDS = 60  # until the first probe shows in the room
PROBE_RUN_SECONDS = 120     # a probe needs about 3 s once connected
MIN_PROBE_STAY_SECONDS = 2.5  # a probe sends for 3 s once it has joined
PROBE_PASSED = 0
PROBE_TOO_FEW_SIGNALS = 5
PROBE_BAD_KEY = 3


def linux_exe():
    explicit = os.environ.get("ORVALEN_LINUX_EXE")
    if explicit:
        return explicit
    for preset in ("linux-release", "linux-debug"):
        path = os.path.join(ROOT, "build", preset, "orvalen")
        if os.access(path, os.X_OK):
            return path
    sys.exit("no Linux build of orvalen (build linux-release or linux-debug first)")


def command(kind, args):
    if kind == "linux":
        return [linux_exe()] + args
    return [WINE_RUN, WINDOWS_EXE] + args


def start(kind, args, env_extra, keep_errors=False):
    """Starts one program; its standard error is kept (unread until it ends)
    only for the server, whose sole output is its configuration message."""
    env = dict(os.environ)
    env.update(env_extra)
    # The raw mode execs Wine itself, so the process id is the program's.
    env["ORVALEN_WINE_RAW"] = "1"
    return subprocess.Popen(command(kind, args), env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE if keep_errors else subprocess.DEVNULL)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def curl(port, path, jar, data=None):
    """Status and body of one request to the server on `port`."""
    args = ["curl", "-sS", "--max-time", "20", "-b", jar, "-c", jar,
            "-o", "-", "-w", "\n%{http_code}", f"http://127.0.0.1:{port}{path}"]
    if data is not None:
        args[1:1] = ["--data-raw", data]
    out = subprocess.run(args, capture_output=True, text=True, check=False)
    body, _, status = out.stdout.rpartition("\n")
    return int(status or 0), body


def wait_for_health(port, server):
    deadline = time.monotonic() + SERVER_START_SECONDS
    with tempfile.NamedTemporaryFile() as jar:
        while time.monotonic() < deadline:
            if server.poll() is not None:
                sys.exit(f"server exited with {server.returncode}: "
                         f"{server.stderr.read().decode(errors='replace')}")
            if curl(port, "/health", jar.name)[0] == 200:
                return
            time.sleep(0.2)
    sys.exit("server did not answer /health")


class Dashboard:
    """The signed-in admin dashboard of one server, driven by curl."""

    def __init__(self, port, password, folder):
        self.port = port
        self.jar = os.path.join(folder, "cookies")
        status, _ = curl(port, "/login", self.jar, "password=" + password)
        if status != 303:
            sys.exit(f"sign-in answered {status}")
        status, page = curl(port, "/admin", self.jar)
        match = re.search(r"name=csrf value=([0-9a-f]{32})", page)
        if status != 200 or not match:
            sys.exit("dashboard shows no form token after sign-in")
        self.csrf = match.group(1)

    def create_room(self, title):
        status, _ = curl(self.port, "/create", self.jar, f"csrf={self.csrf}&title={title}")
        if status != 303:
            sys.exit(f"/create answered {status}")
        return self.rooms()[-1][0]

    def rooms(self):
        """(key, connected count) of every room card, in page order."""
        _, page = curl(self.port, "/admin", self.jar)
        cards = re.findall(r"<small>(\d) / 4 connected.*?<code>([0-9a-f]{32})</code>", page)
        return [(key, int(count)) for count, key in cards]

    def connected(self, key):
        return next((count for k, count in self.rooms() if k == key), 0)


class Server:
    def __init__(self, kind, folder):
        self.port = free_port()
        self.password = secrets.token_hex(16)
        self.process = start(kind, ["--server", str(self.port)], {"ORVALEN_ADMIN": self.password},
                             keep_errors=True)
        wait_for_health(self.port, self.process)
        self.dashboard = Dashboard(self.port, self.password, folder)

    def close(self):
        stop(self.process)


def start_probe(kind, port, key):
    return start(kind, ["--probe", str(port)], {"ORVALEN_KEY": key})


def wait_probe(probe):
    try:
        return probe.wait(timeout=PROBE_RUN_SECONDS)
    except subprocess.TimeoutExpired:
        stop(probe)
        return None


def matrix(server_kind, first_kind, second_kind):
    with tempfile.TemporaryDirectory() as folder:
        server = Server(server_kind, folder)
        probes = []
        try:
            key = server.dashboard.create_room("Interop+check")
            # The second probe starts once the first is in the room, so both
            # send their three seconds while the other listens, however long
            # Wine takes to start a program.
            probes.append(start_probe(first_kind, server.port, key))
            deadline = time.monotonic() + PROBE_CONNECT_SECONDS
            while server.dashboard.connected(key) < 1:
                if probes[0].poll() is not None or time.monotonic() > deadline:
                    sys.exit(f"{first_kind} probe never joined (exit {probes[0].poll()})")
                time.sleep(0.05)
            probes.append(start_probe(second_kind, server.port, key))
            results = [wait_probe(p) for p in probes]
        finally:
            for p in probes:
                stop(p)
            server.close()
    print(f"{server_kind} server: {first_kind} probe exit {results[0]}, "
          f"{second_kind} probe exit {results[1]}")
    return 0 if results == [PROBE_PASSED, PROBE_PASSED] else 1


def alone():
    # Exit 5 is also what a crashing program gives under Wine (no debugger),
    # so the probe must also have been in the room for its three seconds.
    with tempfile.TemporaryDirectory() as folder:
        server = Server("linux", folder)
        try:
            key = server.dashboard.create_room("Alone")
            probe = start_probe("windows", server.port, key)
            joined_at = None
            deadline = time.monotonic() + PROBE_RUN_SECONDS
            while probe.poll() is None and time.monotonic() < deadline:
                if joined_at is None and server.dashboard.connected(key) >= 1:
                    joined_at = time.monotonic()
                time.sleep(0.05)
            ended_at = time.monotonic()
            result = wait_probe(probe)
        finally:
            server.close()
    stayed = ended_at - joined_at if joined_at is not None else 0.0
    print(f"lone Windows probe exit {result}, in the room for {stayed:.1f} s")
    return 0 if result == PROBE_TOO_FEW_SIGNALS and stayed >= MIN_PROBE_STAY_SECONDS else 1


def bad_key():
    # No server is needed: the key is checked before anything connects. The
    # port is a free one, so a probe that wrongly went ahead would get 5.
    port = str(free_port())
    failures = 0
    for key in ("0123456789ABCDEF0123456789abcdef", "0123456789abcdef", "", "g" * 32,
                "0123456789abcdef0123456789abcdef0"):
        result = wait_probe(start("windows", ["--probe", port], {"ORVALEN_KEY": key}))
        print(f"key {key!r}: exit {result}")
        failures += result != PROBE_BAD_KEY
    env = {k: v for k, v in os.environ.items() if k != "ORVALEN_KEY"}
    env["ORVALEN_WINE_RAW"] = "1"
    missing = subprocess.run(command("windows", ["--probe", port]), env=env, check=False,
                             stdin=subprocess.DEVNULL, timeout=PROBE_RUN_SECONDS).returncode
    print(f"no key: exit {missing}")
    failures += missing != PROBE_BAD_KEY
    return 1 if failures else 0


def command_line():
    """The mode and port as the Windows build splits its command line."""
    failures = 0
    password = {"ORVALEN_ADMIN": secrets.token_hex(16)}
    # A port argument that is not a number gives port 0, which the server
    # refuses after its configuration message.
    refused = start("windows", ["--server", "abc"], password, keep_errors=True)
    code = wait_probe(refused)
    message = refused.stderr.read().decode(errors="replace").strip()
    print(f"--server abc: exit {code}, {message!r}")
    failures += code != 2 or "ORVALEN_ADMIN" not in message
    # Leading digits make the port; further arguments are ignored.
    port = free_port()
    server = start("windows", ["--server", f"{port}x", "--probe", "1"], password,
                   keep_errors=True)
    try:
        wait_for_health(port, server)
        print(f"--server {port}x --probe 1: serves /health on {port}")
    finally:
        stop(server)
    return 1 if failures else 0


def main():
    case = sys.argv[1] if len(sys.argv) > 1 else ""
    if case == "matrix" and len(sys.argv) == 5:
        return matrix(*sys.argv[2:5])
    if case == "alone":
        return alone()
    if case == "bad-key":
        return bad_key()
    if case == "command-line":
        return command_line()
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
