"""Network faults between a client and the real room server, each in a
private network namespace of its own (root only; skipped with 77 otherwise).

The two namespaces are joined by two taps, each on a VDE switch, with
wirefilter between the switches: it adds delay and jitter. nftables in the
client's namespace drops packets (5 % and 30 % loss, a 20-s black hole
without any reset); `ss -K` resets every connection across the link. The client only ever dials
127.0.0.1:8080, so its namespace rewrites that address to the server's side
of the link, and the server's namespace rewrites it back to the server's
loopback listener.

The call driver (the call engine in call mode) sits in the client's
namespace; a member in the server's namespace sends it pictures. For each
fault: the driver's status texts, reconnection through the back-off, the
member's pictures reaching the driver again within a few seconds of the
fault's end, and a pair of probes across the link passing (test audio and
test pictures both ways). At the end the driver has as many threads as
before the faults and its memory has not grown, and Leave ends it cleanly.
Everything is stopped by process id and both namespaces are removed."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from harness import (Driver, Server, check, finish, probe, wait_exit, ws_connect, ws_read_frame,
                     ws_send)

LOST = "Connection lost. Reconnecting..."
PORT = 8080  # what the client dials; only inside the namespaces
CLIENT_ADDR, SERVER_ADDR = "10.199.0.2", "10.199.0.1"


def run(*args, ns=None, stdin=None):
    cmd = (["ip", "netns", "exec", ns] if ns else []) + list(args)
    subprocess.run(cmd, check=True, input=stdin, capture_output=True)


def nft(ns, script):
    run("nft", "-f", "-", ns=ns, stdin=script.encode())


# --- Outside: build the two namespaces and the link, then run the test
# inside the server's namespace, then take everything down. ---

def outside():
    if os.geteuid() != 0 or not all(shutil.which(t) for t in ("nft", "vde_switch", "wirefilter")):
        print("skipped: needs root, nft, vde_switch and wirefilter")
        sys.exit(77)
    tag = str(os.getpid())
    cns, sns = "orvfc" + tag, "orvfs" + tag
    ctap, stap = "ofc" + tag, "ofs" + tag
    work = tempfile.mkdtemp(prefix="orvalen-netfaults-")
    helpers = []  # the switches and the filter, stopped by process id
    made = []
    code = 1
    try:
        for ns in (cns, sns):
            run("ip", "netns", "add", ns)
            made.append(ns)
            run("ip", "link", "set", "lo", "up", ns=ns)
            run("sysctl", "-qw", "net.ipv4.conf.all.route_localnet=1", ns=ns)
        for ns, tap, sock in ((cns, ctap, "swc"), (sns, stap, "sws")):
            helpers.append(subprocess.Popen(
                ["ip", "netns", "exec", ns, "vde_switch", "-s", os.path.join(work, sock), "-t", tap],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for sock in ("swc", "sws"):
            wait_path(os.path.join(work, sock, "ctl"))
        helpers.append(subprocess.Popen(
            ["wirefilter", "-v", "%s/swc:%s/sws" % (work, work), "-M", os.path.join(work, "wf")],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_path(os.path.join(work, "wf"))
        for ns, tap, addr in ((cns, ctap, CLIENT_ADDR), (sns, stap, SERVER_ADDR)):
            run("ip", "addr", "add", addr + "/24", "dev", tap, ns=ns)
            run("ip", "link", "set", tap, "up", ns=ns)
        nft(cns, """
table ip orvnat {
  chain out { type nat hook output priority -100; ip daddr 127.0.0.1 tcp dport %d dnat to %s:%d; }
  chain post { type nat hook postrouting priority 100; ip daddr %s snat to %s; }
}
table inet orvfault {
  chain in { type filter hook input priority 0; }
  chain out { type filter hook output priority 0; }
}
""" % (PORT, SERVER_ADDR, PORT, SERVER_ADDR, CLIENT_ADDR))
        nft(sns, """
table ip orvnat {
  chain pre { type nat hook prerouting priority -100; ip daddr %s tcp dport %d dnat to 127.0.0.1:%d; }
}
""" % (SERVER_ADDR, PORT, PORT))
        # Programs of the client's side are started through small wrappers
        # that enter its namespace and exec the program (same process id).
        for name, target in (("driver", os.environ["CLIENT_DRIVER"]), ("client", os.environ["ORVALEN_EXE"])):
            path = os.path.join(work, name)
            with open(path, "w") as f:
                f.write('#!/bin/sh\nexec ip netns exec %s "%s" "$@"\n' % (cns, target))
            os.chmod(path, 0o755)
        env = dict(os.environ, FAULTS_WORK=work, FAULTS_CLIENT_NS=cns, FAULTS_CLIENT_TAP=ctap)
        inner = subprocess.Popen(["ip", "netns", "exec", sns, sys.executable, os.path.abspath(__file__),
                                  "--inside"], env=env)
        code = inner.wait()
    finally:
        for p in helpers:
            p.kill()
            p.wait()
        for ns in made:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(code)


def wait_path(path):
    deadline = time.monotonic() + 10
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.02)
    if not os.path.exists(path):
        raise RuntimeError("not ready: " + path)


# --- Inside the server's namespace: the server, the member, the faults. ---

class Faults:
    """The link's faults: nftables rules in the client's namespace, delay in
    wirefilter through its management socket."""

    def __init__(self, work, ns, tap):
        self.ns, self.tap = ns, tap
        self.wf = socket.socket(socket.AF_UNIX)
        self.wf.connect(os.path.join(work, "wf"))
        self.wf.settimeout(5)
        self._wf_reply()

    def _wf_reply(self):
        data = b""
        while not data.endswith(b"$ "):
            data += self.wf.recv(4096)
        return data

    def _wirefilter(self, command):
        self.wf.sendall(command.encode() + b"\n")
        reply = self._wf_reply()
        if b"1000 Success" not in reply:
            raise RuntimeError("wirefilter refused %r: %r" % (command, reply))

    def _rules(self, *rules):
        nft(self.ns, "".join("add rule inet orvfault %s\n" % r for r in rules))

    def loss(self, percent):
        self._rules('in iifname "%s" numgen random mod 100 < %d drop' % (self.tap, percent),
                    'out oifname "%s" numgen random mod 100 < %d drop' % (self.tap, percent))

    def black_hole(self):
        self._rules('in iifname "%s" drop' % self.tap, 'out oifname "%s" drop' % self.tap)

    def reset(self):
        # Every connection across the link is aborted at both ends, each
        # sending its peer a reset.
        run("ss", "-K", "state", "established", "( dport = :%d )" % PORT, ns=self.ns)
        run("ss", "-K", "state", "established", "( sport = :%d and dst %s )" % (PORT, CLIENT_ADDR))

    def delay(self, setting):
        self._wirefilter("delay " + setting)

    def clear(self):
        nft(self.ns, "flush table inet orvfault\n")
        self._wirefilter("delay 0")


def pattern_jpeg():
    rows = bytearray()
    for y in range(360):
        for x in range(480):
            rows += bytes((180, y % 256, x % 256))
    ppm = b"P6\n480 360\n255\n" + bytes(rows)
    return subprocess.run(["cjpeg", "-quality", "80"], input=ppm, capture_output=True,
                          check=True).stdout


def picture_line(line):
    # The member joined first: slot 0, the first of the five video flags.
    return line.startswith("CHANGED ") and line.rsplit("video=", 1)[-1][:1] == "1"


def picture_after(driver, after, timeout):
    """The first picture line that arrived after `after`."""
    deadline = time.monotonic() + timeout
    while True:
        got = driver.wait_for(picture_line, max(0.1, deadline - time.monotonic()))
        if got is None or got[0] > after:
            return got
        if time.monotonic() > deadline:
            return None


def proc_status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return int(fields["VmRSS"].split()[0]), int(fields["Threads"])


def probes_pass(server, key, client):
    a = probe(PORT, key, exe=client)
    b = probe(PORT, key)
    return wait_exit(a, 40)[0], wait_exit(b, 40)[0]


def inside():
    work = os.environ["FAULTS_WORK"]
    client = os.path.join(work, "client")
    faults = Faults(work, os.environ["FAULTS_CLIENT_NS"], os.environ["FAULTS_CLIENT_TAP"])
    # Freed memory is reused at once, so resident memory means live memory
    # in the sanitizer build too.
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    server = Server(port=PORT)
    member = driver = None
    sending = threading.Event()
    try:
        key = server.create_room("Faulty link")
        probe_key = server.create_room("Probes")
        status, member = ws_connect(PORT, key)
        check(status == 101, "the member joins on the server's side (%d)" % status)
        ws_send(member, b"NSender")
        jpeg = pattern_jpeg()

        def pictures():
            # The member's only sender: a picture every 200 ms, a heartbeat
            # among them every 4 s.
            beat = time.monotonic()
            while not sending.is_set():
                try:
                    ws_send(member, b"V" + jpeg)
                    if time.monotonic() - beat > 4:
                        ws_send(member, b"H")
                        beat = time.monotonic()
                except OSError:
                    return
                time.sleep(0.2)

        def drain():
            try:
                while True:
                    ws_read_frame(member)
            except (OSError, ConnectionError, ValueError):
                pass

        threading.Thread(target=pictures, daemon=True).start()
        threading.Thread(target=drain, daemon=True).start()
        driver = Driver(PORT, key, "Across", exe=os.path.join(work, "driver"))
        check(driver.status("Connected", 20) is not None, "the driver joins across the link")
        check(driver.wait_for(picture_line, 10) is not None, "the member's pictures reach it")
        codes = probes_pass(server, probe_key, client)
        check(codes == (0, 0), "a probe pair passes across the clean link %s" % (codes,))
        time.sleep(2)
        rss_before, threads_before = proc_status(driver.proc.pid)

        phases = [
            # name, apply, seconds, the driver must reconnect
            ("5 % loss", lambda: faults.loss(5), 8, False),
            ("30 % loss", lambda: faults.loss(30), 8, None),
            ("200 +- 50 ms delay", lambda: faults.delay("200+50"), 8, False),
            ("20-s black hole", faults.black_hole, 20, True),
            ("reset of every connection", faults.reset, 0, True),
        ]
        for name, apply, seconds, drops in phases:
            mark = len(driver.seen)
            apply()
            started = time.monotonic()
            if drops is False:
                during = picture_after(driver, started, seconds)
                check(during is not None, "%s: pictures keep arriving during the fault" % name)
                time.sleep(max(0, seconds - 1))
            else:
                time.sleep(seconds)
            faults.clear()
            ended = time.monotonic()
            if drops:
                lost = driver.status(LOST, 25) or next(
                    ((t, l) for t, l in driver.seen[mark:] if l == "STATUS " + LOST), None)
                check(lost is not None, "%s: the driver shows the reconnecting text" % name)
                back = driver.status("Connected", 20)
                check(back is not None, "%s: it reconnects through the back-off" % name)
            flowing = picture_after(driver, ended, 15)
            check(flowing is not None and flowing[0] - ended < 15,
                  "%s: pictures flow again after the fault (%s s)" %
                  (name, flowing and round(flowing[0] - ended, 1)))
            texts = [l for _, l in driver.seen[mark:] if l.startswith("STATUS ")]
            check(all(t in ("STATUS " + LOST, "STATUS Connected") for t in texts),
                  "%s: only the reconnecting and connected texts %s" % (name, texts))
            if drops is False:
                check(not texts, "%s: the call stays up" % name)
            codes = probes_pass(server, probe_key, client)
            check(codes == (0, 0), "%s: afterwards a probe pair passes across the link %s" %
                  (name, codes))
            check(driver.proc.poll() is None, "%s: the driver is still running" % name)

        time.sleep(2)
        rss_after, threads_after = proc_status(driver.proc.pid)
        check(threads_after == threads_before,
              "no thread left behind (%d before, %d after)" % (threads_before, threads_after))
        check(rss_after - rss_before < 8 * 1024,
              "no growth of memory (%d KiB before, %d KiB after)" % (rss_before, rss_after))
        driver.leave()
        check(driver.status("Call ended", 10) is not None and
              driver.wait_for(lambda l: l == "OVER", 5) is not None, "Leave ends the call")
        check(driver.proc.wait(10) == 0, "the driver exits cleanly")
    finally:
        sending.set()
        if driver:
            driver.stop()
        if member:
            member.close()
        server.stop()
    finish()


if __name__ == "__main__":
    if "--inside" in sys.argv:
        inside()
    else:
        outside()
