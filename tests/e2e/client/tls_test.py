"""The public-host path with TLS: in a private network namespace (so port 443
is surely free), nginx on 127.0.0.1:443 with a certificate for "localhost"
from a test CA (trusted through SSL_CERT_FILE), with the site of deploy/,
fronts the real room server;
a build whose public host is "localhost" runs two probes with no port
argument through it, and both pass. A certificate for another name, or one
from an untrusted CA, makes the probe fail with 5 without joining. Last,
the public host gets two addresses, the first an IPv6 one whose packets
vanish (a broken IPv6 route, made with a veth that leads nowhere and the
test's own /etc/hosts in a private mount namespace): the probes still pass
through the second address well within the 6-s connect limit."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from harness import Server, check, finish, probe, wait_exit

LOCALHOST_EXE = os.environ.get("ORVALEN_LOCALHOST_EXE", "")
SKIPPED = 77  # the skip code registered with CTest


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_ca(work, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            f"/CN={name}", "-keyout", f"{name}.key", "-out", f"{name}.pem", cwd=work)


def make_leaf(work, ca, leaf, host):
    with open(os.path.join(work, f"{leaf}.ext"), "w") as f:
        f.write(f"subjectAltName=DNS:{host}\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={host}", "-keyout",
            f"{leaf}.key", "-out", f"{leaf}.csr", cwd=work)
    openssl("x509", "-req", "-in", f"{leaf}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
            "-CAcreateserial", "-days", "2", "-extfile", f"{leaf}.ext", "-out", f"{leaf}.pem",
            cwd=work)


SITE = os.path.join(os.environ.get("ORVALEN_ROOT", ""), "deploy", "nginx", "orvalen.conf")


def site_for_test(work, leaf):
    """The shipped site with the test certificate and loopback listeners; the
    server stays at 127.0.0.1:8080 as deployed (the namespace is private)."""
    text = open(SITE).read()
    for old, new in (("listen 443 ssl;", "listen 127.0.0.1:443 ssl;"),
                     ("listen [::]:443 ssl;", ""),
                     ("listen 80;", "listen 127.0.0.1:80;"),
                     ("listen [::]:80;", ""),
                     ("/etc/letsencrypt/live/rooms.example.org/fullchain.pem", f"{work}/{leaf}.pem"),
                     ("/etc/letsencrypt/live/rooms.example.org/privkey.pem", f"{work}/{leaf}.key")):
        if old not in text:
            raise RuntimeError(f"deploy site changed: {old}")
        text = text.replace(old, new)
    return text


class Nginx:
    def __init__(self, work, leaf):
        site = os.path.join(work, f"site-{leaf}.conf")
        with open(site, "w") as f:
            f.write(site_for_test(work, leaf))
        conf = os.path.join(work, f"nginx-{leaf}.conf")
        with open(conf, "w") as f:
            f.write(f"""
worker_processes 1;
pid {work}/nginx.pid;
error_log stderr;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {work}/tmp-body;
  proxy_temp_path {work}/tmp-proxy;
  fastcgi_temp_path {work}/tmp-fastcgi;
  uwsgi_temp_path {work}/tmp-uwsgi;
  scgi_temp_path {work}/tmp-scgi;
  include {site};
}}
""")
        self.proc = subprocess.Popen(["nginx", "-e", "stderr", "-p", work, "-c", conf, "-g",
                                      "daemon off;"], stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", 443), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def probe_pair(server, env, title, what):
    """Two probes of the public-host build in a new room; both must pass."""
    key = server.create_room(title)
    start = time.monotonic()
    a = probe(None, key, env, exe=LOCALHOST_EXE)
    b = probe(None, key, env, exe=LOCALHOST_EXE)
    ra, rb = wait_exit(a)[0], wait_exit(b)[0]
    took = time.monotonic() - start
    check(ra == 0 and rb == 0, f"{what} ({ra}, {rb}, {took:.2f} s)")


def swallowing_first_address(work, server, env):
    for cmd in (["ip", "link", "add", "orvhole0", "type", "veth", "peer", "name", "orvhole1"],
                ["ip", "link", "set", "orvhole0", "up"], ["ip", "link", "set", "orvhole1", "up"],
                ["ip", "-6", "addr", "add", "2001:db8::2/64", "dev", "orvhole0", "nodad"],
                # A neighbour that never answers: SYNs leave and nothing comes back.
                ["ip", "-6", "neigh", "add", "2001:db8::1", "lladdr", "02:00:00:00:00:01", "dev",
                 "orvhole0"]):
        subprocess.run(cmd, check=True, capture_output=True)
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write("2001:db8::1 localhost\n127.0.0.1 localhost\n")
    os.chmod(hosts, 0o644)
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True, capture_output=True)
    order = [a[4][0] for a in socket.getaddrinfo("localhost", 443, 0, socket.SOCK_STREAM)]
    check(order == ["2001:db8::1", "127.0.0.1"], f"the swallowing address comes first {order}")
    nginx = Nginx(work, "good")
    try:
        probe_pair(server, env, "Two addresses",
                   "a first address that swallows packets: the next one is tried")
    finally:
        nginx.stop()
        subprocess.run(["umount", "/etc/hosts"], capture_output=True)


def in_namespace():
    work = tempfile.mkdtemp(prefix="orvalen-tls-")
    os.chmod(work, 0o755)
    server = None
    try:
        make_ca(work, "testca")
        make_ca(work, "strangerca")
        make_leaf(work, "testca", "good", "localhost")
        make_leaf(work, "testca", "othername", "otherhost.test")
        make_leaf(work, "strangerca", "stranger", "localhost")
        for name in os.listdir(work):
            os.chmod(os.path.join(work, name), 0o644)
        server = Server(port=8080)
        env = {"SSL_CERT_FILE": os.path.join(work, "testca.pem")}

        nginx = Nginx(work, "good")
        try:
            probe_pair(server, env, "TLS room", "two probes through nginx with TLS exit 0")
        finally:
            nginx.stop()

        for leaf, what in (("othername", "a certificate for another name"),
                           ("stranger", "a certificate from an untrusted CA")):
            nginx = Nginx(work, leaf)
            try:
                key = server.create_room("Refused")
                start = time.monotonic()
                code = wait_exit(probe(None, key, env, exe=LOCALHOST_EXE))[0]
                took = time.monotonic() - start
                # A joined probe stays 3 s; a refused handshake ends at once.
                check(code == 5 and took < 2.5, f"{what}: exit 5 without joining ({code}, {took:.2f} s)")
            finally:
                nginx.stop()
        swallowing_first_address(work, server, env)
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    finish()


def main():
    if os.environ.get("CLIENT_TLS_IN_NAMESPACE") == "1":
        in_namespace()
        return
    # Re-run inside a private network namespace with only loopback up. Where
    # none can be made (not root, no user namespaces) the test is skipped.
    if subprocess.run(["unshare", "--net", "--mount", "--", "true"],
                      capture_output=True).returncode != 0:
        print("skipped: no private network namespace can be made here", flush=True)
        sys.exit(SKIPPED)
    env = dict(os.environ, CLIENT_TLS_IN_NAMESPACE="1")
    script = os.path.abspath(__file__)
    # A mount namespace too, for the test's own /etc/hosts.
    result = subprocess.run(["unshare", "--net", "--mount", "--", "sh", "-c",
                             f'ip link set lo up && exec "{sys.executable}" "{script}"'], env=env)
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()
