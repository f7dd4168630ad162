#!/usr/bin/python3
"""The TLS path of the WinHTTP transport through an nginx front, under Wine.

A test CA and a certificate for "localhost" are made with openssl; nginx
listens on 127.0.0.1:443 (the public host's port) with that certificate and
forwards to a Linux room server on a free loopback port. tls_check (the
transport built with the public host name "localhost") must first refuse
the untrusted front, then, with the CA added to the Wine prefix's own root
store (the system's trust store is never touched), upgrade over TLS, join a
room made through the dashboard and get the server's welcome.

  tls_front.py TLS_CHECK_EXE
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interop  # noqa: E402  (the shared server and dashboard helpers)

TLS_PORT = 443  # the transport's TLS port for the public host
NGINX_START_SECONDS = 10

NGINX_CONF = """
daemon off;
master_process off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  server {{
    listen 127.0.0.1:{tls_port} ssl;
    server_name localhost;
    ssl_certificate {work}/front.pem;
    ssl_certificate_key {work}/front.key;
    location / {{
      proxy_pass http://127.0.0.1:{backend};
      proxy_http_version 1.1;
      proxy_set_header Upgrade $http_upgrade;
      proxy_set_header Connection "upgrade";
      proxy_read_timeout 60s;
    }}
  }}
}}
"""


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(work):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=Orvalen test CA", "-keyout", "ca.key", "-out", "ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=work)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
            "-keyout", "front.key", "-out", "front.csr", cwd=work)
    with open(os.path.join(work, "front.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                  "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "front.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "front.ext", "-out", "front.pem",
            cwd=work)
    openssl("x509", "-in", "ca.pem", "-outform", "der", "-out", "ca.der", cwd=work)


def port_taken(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def start_nginx(work, backend):
    with open(os.path.join(work, "nginx.conf"), "w") as conf:
        conf.write(NGINX_CONF.format(work=work, tls_port=TLS_PORT, backend=backend))
    nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", work,
                              "-c", os.path.join(work, "nginx.conf")],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    deadline = time.monotonic() + NGINX_START_SECONDS
    while not port_taken(TLS_PORT):
        if nginx.poll() is not None or time.monotonic() > deadline:
            interop.stop(nginx)
            sys.exit("nginx did not start: " + nginx.stderr.read().decode(errors="replace"))
        time.sleep(0.1)
    return nginx


def wine_check(check_exe, work, *args):
    out = subprocess.run([interop.WINE_RUN, check_exe, *args], cwd=work, capture_output=True,
                         text=True, timeout=120, check=False)
    print(out.stdout.strip())
    return out.returncode


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    check_exe = sys.argv[1]
    if port_taken(TLS_PORT):
        sys.exit(f"port {TLS_PORT} on 127.0.0.1 is in use; the TLS front needs it")
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        make_certificates(work)
        server = interop.Server("linux", work)
        nginx = None
        trusted = False
        try:
            key = server.dashboard.create_room("TLS+check")
            nginx = start_nginx(work, server.port)
            failures += wine_check(check_exe, work, "refuse", key) != 0
            trusted = wine_check(check_exe, work, "trust", "ca.der") == 0
            failures += not trusted
            failures += wine_check(check_exe, work, "join", key) != 0
        finally:
            if trusted:
                failures += wine_check(check_exe, work, "untrust", "ca.der") != 0
            if nginx is not None:
                interop.stop(nginx)
            server.close()
    print("TLS front ok" if failures == 0 else f"{failures} TLS checks failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
