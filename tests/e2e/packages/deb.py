#!/usr/bin/python3
"""The Debian package, checked and installed as an operator would, but into a
throwaway root under the build folder (dpkg --root; never this machine's
own):

  - lintian reports no error;
  - Depends names, for every shared library the program needs, the package
    that provides it here;
  - the installed files are exactly the expected list, with their modes; the
    environment file is root-only, a conffile, and holds no password;
  - the launcher validates and names the installed program and icon; every
    PNG icon has the size of its folder; the nginx example is deploy/'s site;
  - the systemd unit passes systemd-analyze verify and is not enabled;
  - the installed orvalen serves a room in which two installed probes pass;
  - purging the package leaves nothing of it in the root.

  deb.py PACKAGE.deb
"""
import gzip
import os
import re
import shutil
import stat
import struct
import subprocess
import sys

# The shared test modules are imported from the source tree: no bytecode there.
sys.dont_write_bytecode = True
ROOT = os.environ["ORVALEN_ROOT"]
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "windows"))
import interop  # noqa: E402  (the probe pairing of the interoperation tests)
from checks import built_file, check, result  # noqa: E402

WORK = os.path.join(os.environ["ORVALEN_BUILD"], "packages-test", "deb")
INSTALL_ROOT = os.path.join(WORK, "root")
VERSION = "0.2.0"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

# Every file and folder the package installs: path, kind, mode.
EXPECTED = {
    "etc": ("d", 0o755), "etc/orvalen": ("d", 0o700), "etc/orvalen/server.env": ("f", 0o600),
    "lib": ("d", 0o755), "lib/systemd": ("d", 0o755), "lib/systemd/system": ("d", 0o755),
    "lib/systemd/system/orvalen-server.service": ("f", 0o644),
    "usr": ("d", 0o755), "usr/bin": ("d", 0o755), "usr/bin/orvalen": ("f", 0o755),
    "usr/share": ("d", 0o755), "usr/share/applications": ("d", 0o755),
    "usr/share/applications/orvalen.desktop": ("f", 0o644),
    "usr/share/doc": ("d", 0o755), "usr/share/doc/orvalen": ("d", 0o755),
    "usr/share/doc/orvalen/copyright": ("f", 0o644),
    "usr/share/doc/orvalen/changelog.gz": ("f", 0o644),
    "usr/share/doc/orvalen/examples": ("d", 0o755),
    "usr/share/doc/orvalen/examples/nginx": ("d", 0o755),
    "usr/share/doc/orvalen/examples/nginx/orvalen.conf": ("f", 0o644),
    "usr/share/icons": ("d", 0o755), "usr/share/icons/hicolor": ("d", 0o755),
    "usr/share/icons/hicolor/scalable": ("d", 0o755),
    "usr/share/icons/hicolor/scalable/apps": ("d", 0o755),
    "usr/share/icons/hicolor/scalable/apps/orvalen.svg": ("f", 0o644),
    "usr/share/man": ("d", 0o755), "usr/share/man/man1": ("d", 0o755),
    "usr/share/man/man1/orvalen.1.gz": ("f", 0o644),
    "var": ("d", 0o755), "var/lib": ("d", 0o755), "var/lib/orvalen": ("d", 0o755),
}
for side in ICON_SIZES:
    EXPECTED[f"usr/share/icons/hicolor/{side}x{side}"] = ("d", 0o755)
    EXPECTED[f"usr/share/icons/hicolor/{side}x{side}/apps"] = ("d", 0o755)
    EXPECTED[f"usr/share/icons/hicolor/{side}x{side}/apps/orvalen.png"] = ("f", 0o644)



def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, check=False, **kwargs)


def dpkg(*args):
    return run("dpkg", f"--root={INSTALL_ROOT}", "--log=/dev/null", *args)


def installed_tree():
    """{relative path: (kind, mode, uid)} of the root, without dpkg's database."""
    tree = {}
    for folder, dirs, files in os.walk(INSTALL_ROOT):
        for name in dirs + files:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, INSTALL_ROOT)
            if rel == "var/lib/dpkg" or rel.startswith("var/lib/dpkg/"):
                continue
            info = os.lstat(full)
            kind = "d" if stat.S_ISDIR(info.st_mode) else "f" if stat.S_ISREG(info.st_mode) else "?"
            tree[rel] = (kind, stat.S_IMODE(info.st_mode), info.st_uid)
    return tree


def check_lintian(deb):
    out = run("lintian", "--fail-on", "error", deb)
    print(out.stdout + out.stderr)
    errors = [l for l in out.stdout.splitlines() if l.startswith("E:")]
    check(out.returncode == 0 and not errors, f"lintian reports no error ({errors})")


def library_packages(path):
    """The packages of this machine that ship one library file. With merged
    /usr a file may be registered under /lib or /usr/lib, by its link name or
    by the name it points to."""
    if not path:
        return set()
    names = {path, os.path.realpath(path),
             os.path.join(os.path.dirname(path), os.path.basename(os.path.realpath(path)))}
    names |= {n[len("/usr"):] if n.startswith("/usr/") else "/usr" + n for n in names}
    packages = set()
    for name in names:
        for line in run("dpkg", "-S", name).stdout.splitlines():
            owners, _, _ = line.partition(": ")
            packages |= {o.split(":")[0].strip() for o in owners.split(",")}
    return packages


def check_depends(deb):
    fields = run("dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends").stdout
    check(re.search(r"^Package: orvalen$", fields, re.M) is not None, "Package: orvalen")
    check(re.search(rf"^Version: {re.escape(VERSION)}$", fields, re.M) is not None,
          f"Version: {VERSION}")
    check(re.search(r"^Architecture: amd64$", fields, re.M) is not None, "Architecture: amd64")
    depends_line = re.search(r"^Depends: (.*)$", fields, re.M)
    depends = {re.split(r"[ (]", d.strip())[0] for d in depends_line.group(1).split(",")} \
        if depends_line else set()
    program = os.path.join(INSTALL_ROOT, "usr/bin/orvalen")
    needed = re.findall(r"^\s*NEEDED\s+(\S+)", run("objdump", "-p", program).stdout, re.M)
    check(len(needed) > 0, f"the program needs shared libraries ({len(needed)})")
    libraries = dict(re.findall(r"^\s*(\S+) \(libc6,x86-64[^)]*\) => (\S+)$",
                                run("/sbin/ldconfig", "-p").stdout, re.M))
    for soname in needed:
        packages = library_packages(libraries.get(soname))
        check(bool(packages & depends), f"{soname} comes from {sorted(packages)}, in Depends")
    for package in sorted(depends):
        status = run("dpkg-query", "-W", "-f=${Status}", package).stdout
        check(status == "install ok installed", f"Depends names a real package: {package}")


def check_files():
    tree = installed_tree()
    wanted = {path: kind_mode for path, kind_mode in EXPECTED.items()}
    extra = sorted(set(tree) - set(wanted))
    missing = sorted(set(wanted) - set(tree))
    check(not extra and not missing, f"installed files match the list (extra {extra}, "
          f"missing {missing})")
    wrong = [(p, oct(tree[p][1]), oct(m)) for p, (k, m) in wanted.items()
             if p in tree and (tree[p][0] != k or tree[p][1] != m or tree[p][2] != 0)]
    check(not wrong, f"every file has its kind, mode and owner root ({wrong})")

    env_file = os.path.join(INSTALL_ROOT, "etc/orvalen/server.env")
    text = open(env_file).read() if os.path.isfile(env_file) else ""
    assignments = [l for l in text.splitlines() if re.match(r"^\s*ORVALEN_ADMIN\s*=\s*\S", l)]
    check("ORVALEN_ADMIN" in text and not assignments,
          "the environment file names ORVALEN_ADMIN and sets no password")
    status = dpkg("-s", "orvalen").stdout
    check(re.search(r"^Conffiles:\n /etc/orvalen/server.env ", status, re.M) is not None,
          "the environment file is a conffile")

    desktop = os.path.join(INSTALL_ROOT, "usr/share/applications/orvalen.desktop")
    validate = run("desktop-file-validate", desktop)
    check(validate.returncode == 0 and not validate.stdout.strip(),
          f"the launcher validates ({validate.stdout.strip()})")
    entry = open(desktop).read() if os.path.isfile(desktop) else ""
    exec_line = re.search(r"^Exec=(\S+)", entry, re.M)
    check(exec_line is not None and exec_line.group(1) == "orvalen", "the launcher runs orvalen")
    check(re.search(r"^Icon=orvalen$", entry, re.M) is not None, "the launcher shows the icon")
    for side in ICON_SIZES:
        png = os.path.join(INSTALL_ROOT, f"usr/share/icons/hicolor/{side}x{side}/apps/orvalen.png")
        with open(png, "rb") as f:
            head = f.read(24)
        size = struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None
        check(size == (side, side), f"the {side} px icon is {size}")

    example = os.path.join(INSTALL_ROOT, "usr/share/doc/orvalen/examples/nginx/orvalen.conf")
    with open(example, "rb") as a, open(os.path.join(ROOT, "deploy/nginx/orvalen.conf"), "rb") as b:
        check(a.read() == b.read(), "the nginx example is deploy/nginx/orvalen.conf")
    changelog = os.path.join(WORK, "changelog")
    with gzip.open(os.path.join(INSTALL_ROOT, "usr/share/doc/orvalen/changelog.gz")) as src, \
            open(changelog, "wb") as dst:
        dst.write(src.read())
    parsed = run("dpkg-parsechangelog", "-l", changelog, "-S", "Version").stdout.strip()
    check(parsed == VERSION, f"the changelog's version is {parsed}")


def check_unit():
    unit = os.path.join(INSTALL_ROOT, "lib/systemd/system/orvalen-server.service")
    text = open(unit).read()
    for line in ("ExecStart=/usr/bin/orvalen --server 8080",
                 "EnvironmentFile=/etc/orvalen/server.env", "WorkingDirectory=/var/lib/orvalen"):
        check(re.search(f"^{re.escape(line)}$", text, re.M) is not None, f"the unit has {line}")
    check(not os.path.exists(os.path.join(INSTALL_ROOT, "etc/systemd")),
          "the unit is not enabled (no links in /etc/systemd)")
    # systemd-analyze verifies against a root that has systemd's own units:
    # a copy of the throwaway root with this machine's units added.
    verify_root = os.path.join(WORK, "verify-root")
    shutil.copytree(INSTALL_ROOT, verify_root, symlinks=True,
                    ignore=shutil.ignore_patterns("dpkg"))
    units = os.path.join(verify_root, "lib/systemd/system")
    for name in os.listdir("/lib/systemd/system"):
        target = os.path.join(units, name)
        if not os.path.lexists(target):
            source = os.path.join("/lib/systemd/system", name)
            if os.path.isdir(source) and not os.path.islink(source):
                shutil.copytree(source, target, symlinks=True)
            else:
                shutil.copy2(source, target, follow_symlinks=False)
    out = run("systemd-analyze", "verify", f"--root={verify_root}", "orvalen-server.service")
    check(out.returncode == 0 and not (out.stdout + out.stderr).strip(),
          f"systemd-analyze verify passes ({(out.stdout + out.stderr).strip()})")


def check_probe():
    os.environ["ORVALEN_LINUX_EXE"] = os.path.join(INSTALL_ROOT, "usr/bin/orvalen")
    check(interop.matrix("linux", "linux", "linux") == 0,
          "the installed orvalen serves a room in which two installed probes pass")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    deb = built_file(sys.argv[1], "the linux-release build makes it (scripts/package)")
    if os.geteuid() != 0:
        print("dpkg --root needs root to give the files their owner")
        return 77
    shutil.rmtree(WORK, ignore_errors=True)
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        os.makedirs(os.path.join(INSTALL_ROOT, folder))
    for name in ("status", "available"):
        open(os.path.join(INSTALL_ROOT, "var/lib/dpkg", name), "w").close()

    check_lintian(deb)
    # The throwaway root has none of the libraries: their presence on this
    # machine is checked above, against Depends.
    out = dpkg("--force-depends", "-i", deb)
    if not check(out.returncode == 0, "dpkg --root installs the package"):
        print(out.stdout + out.stderr)
        return 1
    check_depends(deb)
    check_files()
    check_unit()
    check_probe()

    out = dpkg("--purge", "orvalen")
    # var/lib holds the root's package database.
    check(out.returncode == 0 and sorted(installed_tree()) == ["var", "var/lib"],
          f"purging leaves nothing ({sorted(installed_tree())})")
    return result("package ok")


if __name__ == "__main__":
    sys.exit(main())
