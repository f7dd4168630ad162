"""The TLS front of deploy/: a real nginx with the shipped site, rewritten
only for a test certificate, loopback ports and a temporary prefix; curl
with the test CA reaches /health and the dashboard through it, and
WebSocket members join and relay through it, also after idling past the
front's request time-outs. Its per-address limits, with clients on several
loopback addresses: one address guessing passwords no longer locks the
admin out at another, one address holds at most its share of the server's
places while another is still served, and a slow request head is cut off
before the server's own 8 s."""
import asyncio
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time

import websockets

from harness import PASSWORD, ROOT, Server, free_port, run

SITE = os.path.join(ROOT, "deploy", "nginx", "orvalen.conf")


def make_certificates(d):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Orvalen test CA",
            "-keyout", d + "/ca.key", "-out", d + "/ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
            "-keyout", d + "/site.key", "-out", d + "/site.csr")
    with open(d + "/ext.cnf", "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", d + "/site.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", d + "/ext.cnf", "-out", d + "/site.pem")


def site_for_test(d, tls_port, plain_port, server_port):
    text = open(SITE).read()
    replacements = [
        ("listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % tls_port),
        ("listen [::]:443 ssl;", ""),
        ("listen 80;", "listen 127.0.0.1:%d;" % plain_port),
        ("listen [::]:80;", ""),
        ("/etc/letsencrypt/live/rooms.example.org/fullchain.pem", d + "/site.pem"),
        ("/etc/letsencrypt/live/rooms.example.org/privkey.pem", d + "/site.key"),
        ("http://127.0.0.1:8080", "http://127.0.0.1:%d" % server_port),
    ]
    for old, new in replacements:
        assert old in text, old
        text = text.replace(old, new)
    return text


class Nginx:
    def __init__(self, d, site):
        for sub in ("logs", "tmp"):
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        with open(d + "/site.conf", "w") as f:
            f.write(site)
        with open(d + "/nginx.conf", "w") as f:
            f.write("daemon off;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/logs/error.log;\n"
                    "events { worker_connections 256; }\n"
                    "http {\n  access_log off;\n  client_body_temp_path %s/tmp/body;\n"
                    "  proxy_temp_path %s/tmp/proxy;\n  fastcgi_temp_path %s/tmp/fcgi;\n"
                    "  uwsgi_temp_path %s/tmp/uwsgi;\n  scgi_temp_path %s/tmp/scgi;\n"
                    "  include %s/site.conf;\n}\n" % ((d,) * 8))
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.proc = subprocess.Popen([nginx, "-p", d, "-c", d + "/nginx.conf"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def curl(d, url, *args, source="127.0.0.1"):
    r = subprocess.run(["curl", "-sS", "--max-time", "20", "--cacert", d + "/ca.pem", "-D", "-",
                        "--interface", source, *args, url], capture_output=True)
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    return head.decode("latin1"), body


async def members(tls_port, key, ca):
    ctx = ssl.create_default_context(cafile=ca)
    uri = "wss://localhost:%d/call" % tls_port
    hdr = {"Authorization": "Bearer " + key}
    a = await websockets.connect(uri, ssl=ctx, extra_headers=hdr, max_size=70000, ping_interval=None)
    await a.send(b"NAnna")
    assert await asyncio.wait_for(a.recv(), 10) == b"W\x00Through TLS"
    b = await websockets.connect(uri, ssl=ctx, extra_headers=hdr, max_size=70000, ping_interval=None)
    await b.send(b"NBert")
    assert await asyncio.wait_for(b.recv(), 10) == b"W\x01Through TLS"
    assert await asyncio.wait_for(b.recv(), 10) == b"N\x00Anna"
    assert await asyncio.wait_for(a.recv(), 10) == b"N\x01Bert"
    picture = b"\xff\xd8" + os.urandom(65534)
    await b.send(b"V" + picture)
    assert await asyncio.wait_for(a.recv(), 10) == b"V\x01" + picture
    await a.send(b"H")
    assert await asyncio.wait_for(a.recv(), 10) == b"H\x00"
    # A call idles between heartbeats for 5 s, longer than the front's
    # request time-outs: those must not apply to an upgraded connection.
    await asyncio.sleep(6)
    await a.send(b"H")
    assert await asyncio.wait_for(a.recv(), 10) == b"H\x00"
    await b.close()
    assert await asyncio.wait_for(a.recv(), 10) == b"L\x01"
    await a.close()


def wait_healthy(d, proxy, base):
    for _ in range(100):
        head, body = curl(d, base + "/health")
        if body == b"ok":
            break
        assert proxy.proc.poll() is None, proxy.proc.stderr.read().decode()
        time.sleep(0.1)
    assert body == b"ok" and head.startswith("HTTP/1.1 200"), (head, body)
    return head


def tls_socket(d, tls_port, source, rcvbuf=None):
    raw = socket.socket()
    if rcvbuf:
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    raw.bind((source, 0))
    raw.settimeout(20)
    raw.connect(("127.0.0.1", tls_port))
    ctx = ssl.create_default_context(cafile=d + "/ca.pem")
    return ctx.wrap_socket(raw, server_hostname="localhost")


def status_of(s):
    head = b""
    while b"\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    return int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.1 ") else 0


def test_per_address_limits():
    d = tempfile.mkdtemp(prefix="orvalen-tls-")
    make_certificates(d)
    setup = b"\x4d\x5a" + os.urandom(4 * 1024 * 1024)
    with Server(files={"OrvalenSetup.exe": setup}) as srv:
        tls_port, plain_port = free_port(), free_port()
        proxy = Nginx(d, site_for_test(d, tls_port, plain_port, srv.port))
        held = []
        try:
            base = "https://localhost:%d" % tls_port
            wait_healthy(d, proxy, base)

            # 30 quick wrong guesses from one address: the front answers
            # most of them itself, so the server's global limiter never
            # reaches its 20 and the admin at another address signs in.
            answers = [curl(d, base + "/login", "--data", "password=wrong-guess-%02d" % i,
                            source="127.0.0.11")[0][9:12] for i in range(30)]
            refused_by_server = answers.count("403")
            assert answers.count("429") >= 15 and refused_by_server < 20, answers
            head, _ = curl(d, base + "/login", "--data", "password=" + PASSWORD, source="127.0.0.12")
            assert head.startswith("HTTP/1.1 303"), (answers, head)

            # One address opens 20 downloads and reads nothing more: only
            # its share gets through; another address is still served.
            statuses = []
            for _ in range(20):
                s = tls_socket(d, tls_port, "127.0.0.13", rcvbuf=4096)
                s.sendall(b"GET /OrvalenSetup.exe HTTP/1.1\r\nHost: localhost\r\n\r\n")
                statuses.append(status_of(s))
                held.append(s)
            assert 1 <= statuses.count(200) <= 12 and statuses.count(429) >= 8, statuses
            head, body = curl(d, base + "/health", source="127.0.0.14")
            assert body == b"ok", (statuses, head)

            # A request head that never ends is cut off by the front before
            # the server's own 8 s.
            slow = tls_socket(d, tls_port, "127.0.0.15")
            slow.sendall(b"GET /health HTTP/1.1\r\nHost: localhost\r\n")
            start = time.monotonic()
            slow.settimeout(15)
            try:
                ended = slow.recv(4096) == b""
            except (ConnectionResetError, ssl.SSLError):
                ended = True
            except socket.timeout:
                ended = False
            took = time.monotonic() - start
            slow.close()
            assert ended and took < 8, took
        finally:
            for s in held:
                s.close()
            proxy.stop()
    shutil.rmtree(d, ignore_errors=True)


def test_tls_front():
    d = tempfile.mkdtemp(prefix="orvalen-tls-")
    make_certificates(d)
    with Server() as srv:
        tls_port, plain_port = free_port(), free_port()
        proxy = Nginx(d, site_for_test(d, tls_port, plain_port, srv.port))
        try:
            base = "https://localhost:%d" % tls_port
            head = wait_healthy(d, proxy, base)
            assert "Strict-Transport-Security: max-age=31536000" in head

            # Plain HTTP is sent to TLS.
            r = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}",
                                "http://127.0.0.1:%d/admin" % plain_port], capture_output=True, text=True)
            assert r.stdout.startswith("301 https://"), r.stdout

            # Sign in through the front: the session cookie arrives with Secure.
            head, _ = curl(d, base + "/login", "--data", "password=" + PASSWORD)
            assert head.startswith("HTTP/1.1 303"), head
            cookie = re.search(r"(?im)^set-cookie: (ov=([0-9a-f]{32});[^\r\n]*)", head)
            assert cookie, head
            assert cookie.group(1).lower().endswith("; secure"), cookie.group(1)
            token = cookie.group(2)
            head, _ = curl(d, base + "/create", "-b", "ov=" + token,
                           "--data", "csrf=%s&title=Through+TLS" % token)
            assert head.startswith("HTTP/1.1 303"), head
            _, page = curl(d, base + "/admin", "-b", "ov=" + token)
            assert b"<h1>Meeting rooms</h1>" in page, page[-500:]
            key = re.search(rb"<code>([0-9a-f]{32})</code>", page).group(1).decode()

            asyncio.run(members(tls_port, key, d + "/ca.pem"))
        finally:
            proxy.stop()
    shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    run([test_tls_front, test_per_address_limits])
