#!/usr/bin/python3
"""The landing page's downloads from a server started by scripts/run-server,
in a site folder of this test's own on a free loopback port: the page's two
download links, fetched with curl, give files byte-identical to the Windows
build's OrvalenSetup.exe and orvalen.exe, each announced with its name and
exact size.

ORVALEN_EXE is the Windows build's orvalen.exe; OrvalenSetup.exe is beside it.
"""
import os
import re
import secrets
import subprocess
import sys
import time

# The shared test modules are imported from the source tree: no bytecode there.
sys.dont_write_bytecode = True
ROOT = os.environ["ORVALEN_ROOT"]
BUILT_EXE = os.environ["ORVALEN_EXE"]
BUILT = {"/OrvalenSetup.exe": os.path.join(os.path.dirname(BUILT_EXE), "OrvalenSetup.exe"),
         "/Orvalen.exe": BUILT_EXE}
WORK = os.path.join(os.environ["ORVALEN_BUILD"], "packages-test", "downloads")
# run-server checks the packages and the release build before it starts.
START_SECONDS = 300

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "windows"))
import interop  # noqa: E402  (free_port)
from checks import built_file, check, result  # noqa: E402



def fetch(port, path, into):
    """Status and response headers (lower-cased names) of one GET."""
    out = subprocess.run(["curl", "-sS", "--max-time", "60", "-D", "-", "-o", into,
                          f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, text=True, errors="replace", check=False)
    lines = out.stdout.splitlines()
    status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if value:
            headers[name.strip().lower()] = value.strip()
    return status, headers


def wait_for_health(port, server, log):
    deadline = time.monotonic() + START_SECONDS
    probe = os.path.join(WORK, "health")
    while time.monotonic() < deadline:
        if server.poll() is not None:
            sys.exit(f"run-server exited with {server.returncode}:\n{open(log).read()}")
        if fetch(port, "/health", probe)[0] == 200:
            return
        time.sleep(0.3)
    sys.exit("run-server's server did not answer /health")


def main():
    for path in BUILT.values():
        built_file(path, "the windows-release build makes it (scripts/package)")
    os.makedirs(WORK, exist_ok=True)
    site = os.path.join(WORK, "site")
    for name in os.listdir(site) if os.path.isdir(site) else []:
        os.remove(os.path.join(site, name))
    port = interop.free_port()
    log = os.path.join(WORK, "run-server.log")
    env = dict(os.environ, ORVALEN_ADMIN=secrets.token_hex(16), ORVALEN_SITE=site)
    with open(log, "w") as out:
        # run-server ends by exec-ing the server, so this id is the server's.
        server = subprocess.Popen([os.path.join(ROOT, "scripts", "run-server"), str(port)],
                                  env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    try:
        wait_for_health(port, server, log)
        page = os.path.join(WORK, "landing.html")
        status, _ = fetch(port, "/", page)
        check(status == 200, f"the landing page answers {status}")
        links = re.findall(r"href=(/[^ >]*) download", open(page, errors="replace").read())
        check(sorted(links) == sorted(BUILT), f"the page's download links are {links}")
        for link in links:
            built = BUILT.get(link)
            if built is None:
                continue
            into = os.path.join(WORK, link.strip("/"))
            status, headers = fetch(port, link, into)
            with open(into, "rb") as got, open(built, "rb") as want:
                same = got.read() == want.read()
            check(status == 200 and same, f"{link} is byte-identical to {built} ({status})")
            check(headers.get("content-length") == str(os.path.getsize(built)),
                  f"{link} announces {headers.get('content-length')} bytes")
            check(headers.get("content-disposition") == f"attachment; filename={link[1:]}",
                  f"{link} is offered as {headers.get('content-disposition')}")
    finally:
        if server.poll() is None:
            server.terminate()
            server.wait(timeout=10)
    return result("downloads ok")


if __name__ == "__main__":
    sys.exit(main())
