"""Routes, headers, downloads and start-up of the real server, through curl
and raw sockets."""
import os
import socket
import subprocess
import time

from harness import (PASSWORD, WINE, Server, command, free_port, get, program_env, request, run)

SECURITY_HEADERS = {
    "connection": "close",
    "cache-control": "no-store",
    "x-content-type-options": "nosniff",
    "referrer-policy": "no-referrer",
    "content-security-policy": "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; "
                               "form-action 'self'; base-uri 'none'",
}


def curl_get(port, path, *extra):
    r = subprocess.run(["curl", "-sS", "--max-time", "30", "-D", "-", "-o", "-", *extra,
                        "http://127.0.0.1:%d%s" % (port, path)], capture_output=True, check=False)
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin1").split("\r\n")
    code = int(lines[0].split()[1]) if lines and lines[0].startswith("HTTP/") else 0
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(": ")
        headers[k.lower()] = v
    return code, headers, body


INSTALLER = os.urandom(700_000)  # several send-queue fills
PORTABLE = b"MZ portable" * 1000


def test_pages_and_headers():
    with Server({"OrvalenSetup.exe": INSTALLER, "Orvalen.exe": PORTABLE}) as srv:
        p = srv.port
        code, headers, body = curl_get(p, "/")
        assert code == 200, code
        for k, v in SECURITY_HEADERS.items():
            assert headers.get(k) == v, (k, headers.get(k))
        assert headers["content-type"] == "text/html; charset=utf-8"
        assert "content-length" not in headers
        assert body.startswith(b"<!doctype html><html lang=en><meta charset=utf-8>"), body[:80]
        assert b"<title>Orvalen &middot; Video calls for Windows</title>" in body
        assert b"Room admin &nbsp;&#8599;" in body and b"Manage rooms &rarr;" in body
        assert b"</body>" not in body
        assert curl_get(p, "/?ref=mail")[2] == body

        code, headers, body = curl_get(p, "/health")
        assert (code, body) == (200, b"ok"), (code, body)
        assert "content-type" not in headers

        code, _, body = curl_get(p, "/admin")
        assert code == 200 and b"<h1>Room admin</h1>" in body and b"action=/login" in body

        for path in ("/index.html", "/admin/", "/admin?x=1", "/health/", "/orvalen.exe", "/call"):
            code, headers, body = curl_get(p, path)
            assert (code, body) == (404, b""), (path, code, body)
            assert "content-type" not in headers

        code, _, body = curl_get(p, "/", "-I")  # HEAD
        assert code == 405, code
        code, _, _ = curl_get(p, "/", "-X", "DELETE")
        assert code == 405, code


def test_downloads():
    with Server({"OrvalenSetup.exe": INSTALLER, "Orvalen.exe": PORTABLE}) as srv:
        code, headers, body = curl_get(srv.port, "/OrvalenSetup.exe")
        assert code == 200, code
        assert headers["content-type"] == "application/octet-stream"
        assert headers["content-disposition"] == "attachment; filename=OrvalenSetup.exe"
        assert headers["content-length"] == str(len(INSTALLER))
        assert body == INSTALLER
        code, headers, body = curl_get(srv.port, "/Orvalen.exe")
        assert (code, body) == (200, PORTABLE)
        assert headers["content-disposition"] == "attachment; filename=Orvalen.exe"
    with Server({"Orvalen.exe": PORTABLE}) as srv:
        assert curl_get(srv.port, "/OrvalenSetup.exe")[0] == 404
        assert curl_get(srv.port, "/Orvalen.exe")[2] == PORTABLE


def test_request_limits_on_the_wire():
    with Server() as srv:
        p = srv.port
        pad = lambda total: b"GET /health HTTP/1.1\r\nX: " + b"p" * (total - 29) + b"\r\n\r\n"
        assert len(pad(8192)) == 8192
        assert request(p, pad(8192))[2] == b"ok"
        assert request(p, pad(8193)) == ("", {}, b""), "8193-byte head must be dropped"
        assert request(p, b"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") == ("", {}, b"")
        body = b"password=" + b"x" * 2039
        assert len(body) == 2048
        status, _, text = request(p, b"POST /login HTTP/1.1\r\nContent-Length: 2048\r\n\r\n" + body)
        assert status == "403 Forbidden" and text == b"Incorrect password. Go back and try again."
        assert request(p, b"POST /login HTTP/1.1\r\nContent-Length: 2049\r\n\r\n") == ("", {}, b"")
        # One byte at a time, then the answer.
        with socket.create_connection(("127.0.0.1", p)) as s:
            for b in b"GET /health HTTP/1.1\r\nHost: t\r\n\r\n":
                s.sendall(bytes([b]))
                time.sleep(0.002)
            data = b""
            while True:
                d = s.recv(4096)
                if not d:
                    break
                data += d
            assert data.endswith(b"\r\n\r\nok"), data


def test_configuration_errors():
    message = b"Set ORVALEN_ADMIN (16-128 characters) and a valid port.\n"
    cases = [
        ({"ORVALEN_ADMIN": "x" * 15}, ["--server", "0"], True),
        ({"ORVALEN_ADMIN": "x" * 15}, ["--server", str(free_port())], True),
        ({"ORVALEN_ADMIN": "x" * 129}, ["--server", str(free_port())], True),
        ({}, ["--server", str(free_port())], True),
        ({"ORVALEN_ADMIN": PASSWORD}, ["--server", "0"], True),
        ({"ORVALEN_ADMIN": PASSWORD}, ["--server", "65536"], True),
        ({"ORVALEN_ADMIN": PASSWORD}, ["--server", "web"], True),
        ({"ORVALEN_ADMIN": PASSWORD}, ["--server", "-80"], True),
    ]
    for env, args, expect_message in cases:
        e = program_env(env)
        if "ORVALEN_ADMIN" not in env:
            e.pop("ORVALEN_ADMIN", None)
        r = subprocess.run(command(*args), env=e, capture_output=True, timeout=120)
        assert r.returncode == 2, (env.keys(), args, r.returncode)
        assert r.stderr.replace(b"\r\n", b"\n") == message, (args, r.stderr)


def test_accepted_lengths_and_ports():
    for password in ("p" * 16, "p" * 128):
        with Server(password=password):
            pass
    # Ports 1 and 65535 pass the check: without the right to bind port 1 the
    # failure is the bind's, not the configuration's.
    r = subprocess.run(command("--server", "1"), env=program_env({"ORVALEN_ADMIN": PASSWORD}),
                       capture_output=True, timeout=120) if os.geteuid() != 0 else None
    if r is not None:
        assert r.returncode == 2 and r.stderr.startswith(b"listen: "), r.stderr


def test_port_in_use_and_extra_arguments():
    with Server() as srv:
        r = subprocess.run(command("--server", str(srv.port)), env=program_env({"ORVALEN_ADMIN": PASSWORD}),
                           capture_output=True, timeout=120)
        assert r.returncode == 2, r.returncode
        assert r.stderr.startswith(b"listen: ") and len(r.stderr) > len(b"listen: \n"), r.stderr
    port = free_port()
    proc = subprocess.Popen(command("--server", "%d" % port, "ignored", "--local"),
                            env=program_env({"ORVALEN_ADMIN": PASSWORD}), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + (60 if WINE else 15)
        ok = False
        while time.time() < deadline and not ok:
            try:
                ok = get(port, "/health")[2] == b"ok"
            except OSError:
                time.sleep(0.1)
        assert ok, "extra arguments must be ignored"
    finally:
        proc.terminate()
        proc.wait(10)


def test_restart_on_the_same_port():
    # Every answer ends with the server closing the connection, which leaves
    # it waiting out its close on the server's port; a restarted server must
    # still be able to listen there at once.
    with Server() as srv:
        port = srv.port
        for _ in range(3):
            assert get(port, "/health")[2] == b"ok"
    with Server(port=port) as again:
        assert get(again.port, "/health")[2] == b"ok"


def test_only_exact_server_argument():
    # "--SERVER" or "-server" is not the server mode: nothing listens.
    for arg in ("--SERVER", "-server"):
        port = free_port()
        proc = subprocess.Popen(command(arg, str(port)), env=program_env({"ORVALEN_ADMIN": PASSWORD}),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(3 if WINE else 1)
            try:
                socket.create_connection(("127.0.0.1", port), timeout=2).close()
                listening = True
            except OSError:
                listening = False
            assert not listening, arg
        finally:
            if proc.poll() is None:
                proc.terminate()
            proc.wait(10)


def test_loopback_only():
    addrs = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
    external = [a for a in addrs if "." in a and not a.startswith("127.")]
    with Server() as srv:
        for a in external[:1]:
            try:
                socket.create_connection((a, srv.port), timeout=3).close()
                reached = True
            except OSError:
                reached = False
            assert not reached, a


if __name__ == "__main__":
    run([test_pages_and_headers, test_downloads, test_request_limits_on_the_wire,
         test_configuration_errors, test_accepted_lengths_and_ports,
         test_port_in_use_and_extra_arguments, test_restart_on_the_same_port,
         test_only_exact_server_argument, test_loopback_only])
