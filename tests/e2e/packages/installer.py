#!/usr/bin/python3
"""The Windows installer OrvalenSetup.exe under Wine, in a fresh prefix of
this test's own (with a private home, so no shortcut reaches the machine's
own desktop):

  - the installer's own resources: icon group and version record 0.2.0;
  - a silent install to the default folder, over an older version made from
    the same script, puts the program (byte-identical to the build's
    orvalen.exe), the Start-menu shortcut and the uninstall entry with its
    values in place;
  - the installed Orvalen.exe --probe passes against a Linux server with a
    Linux probe in the room;
  - a second install over the first, while a program window of the class
    "Orvalen" runs from the installed Orvalen.exe, closes it and replaces the
    program in place, here with the desktop shortcut;
  - a program that will not close stops a silent install, which leaves it and
    its file alone;
  - a silent uninstall leaves none of the installer's files, shortcuts or
    registry values (its running copy in the temporary folder is only
    scheduled for removal at the next start, as Windows does it);
  - an install to a folder named with /D= goes there, and its uninstall
    removes it again;
  - the installer's pages, Enter pressed on each, install with the defaults
    and start the program, whose window the silent uninstall then closes.

  installer.py WINDOW_STAND_IN_EXE
ORVALEN_EXE is the build's orvalen.exe; OrvalenSetup.exe is beside it.
"""
import filecmp
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# The shared test modules are imported from the source tree: no bytecode there.
sys.dont_write_bytecode = True
ROOT = os.environ["ORVALEN_ROOT"]
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "windows"))
import interop  # noqa: E402  (the probe pairing of the interoperation tests)
from checks import built_file, check, result  # noqa: E402

WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
BUILT_EXE = os.environ["ORVALEN_EXE"]
SETUP = os.path.join(os.path.dirname(BUILT_EXE), "OrvalenSetup.exe")
WORK = os.path.join(os.environ["ORVALEN_BUILD"], "packages-test", "installer")
PREFIX = os.path.join(WORK, "prefix")

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvalen"
VERSION = "0.2.0"
OLDER_VERSION = "0.1.0"
WINE_STEP_SECONDS = 120    # one installer or uninstaller run, generous for a busy machine
GONE_WAIT_SECONDS = 30     # the uninstaller runs on from its copy in the temporary folder
STAND_IN_START_SECONDS = 60

TEMP_BEFORE_INSTALL = set()  # what Wine itself keeps in the temporary folder


def wine(*args):
    """Exit code and output of one Windows program. The output goes through a
    file: Wine's service processes, started by whichever run comes first,
    inherit its standard handles and would keep a pipe open."""
    with tempfile.TemporaryFile(dir=WORK) as out:
        code = subprocess.run([WINE_RUN, *args], stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.DEVNULL, timeout=WINE_STEP_SECONDS,
                              check=False).returncode
        out.seek(0)
        return code, out.read().decode(errors="replace")


def wine_start(log, *args):
    env = dict(os.environ)
    env["ORVALEN_WINE_RAW"] = "1"
    with open(log, "w") as out:
        return subprocess.Popen([WINE_RUN, *args], env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=out)


def windows_variable(name):
    return wine("cmd", "/c", f"echo %{name}%")[1].strip()


def unix_path(windows_path):
    """The prefix's file for a C: path."""
    drive, rest = windows_path[:3], windows_path[3:]
    if drive.upper() != "C:\\":
        sys.exit(f"not a C: path: {windows_path!r}")
    return os.path.join(PREFIX, "drive_c", *rest.split("\\"))


def registry_values(key):
    """{name: (type, value)} of one key, {} when it does not exist."""
    code, out = wine("reg", "query", key)
    if code != 0:
        return {}
    values = {}
    for line in out.splitlines():
        match = re.match(r"^\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
        if match:
            values[match.group(1)] = (match.group(2), match.group(3).strip())
    return values


def registry_text(hive):
    """One whole hive as text, for searching."""
    path = os.path.join(WORK, "export.reg")
    wine("reg", "export", hive, "Z:" + path.replace("/", "\\"), "/y")
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data.decode("utf-16", errors="replace")


def files_named_orvalen():
    found = []
    for folder, dirs, files in os.walk(os.path.join(PREFIX, "drive_c")):
        found += [os.path.join(folder, n) for n in dirs + files if "orvalen" in n.lower()]
    return found


def run_setup(*args, setup=SETUP):
    return wine("Z:" + setup.replace("/", "\\"), *args)[0]


def make_older_setup(program):
    """An installer of an older version, made from the same script, that
    installs `program` as Orvalen.exe."""
    older = os.path.join(WORK, f"OrvalenSetup-{OLDER_VERSION}.exe")
    ico = os.path.join(os.environ["ORVALEN_BUILD"], "app", "windows", "orvalen.ico")
    subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", f"-DORVALEN_EXE={os.path.abspath(program)}",
                    f"-DORVALEN_ICO={ico}", f"-DORVALEN_VERSION={OLDER_VERSION}",
                    f"-DORVALEN_OUTFILE={older}",
                    os.path.join(ROOT, "deploy", "windows", "OrvalenSetup.nsi")], check=True)
    return older


def version_record(path):
    """(file version, product version, {string: value}) of a PE's version resource."""
    raw = subprocess.run(["wrestool", "-x", "--raw", "--type=16", path],
                         capture_output=True, check=True).stdout
    at = raw.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None, None, {}
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", raw, at + 8)

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    strings = {}
    text = raw.decode("utf-16-le", errors="replace")
    for name in ("ProductName", "FileDescription", "FileVersion", "ProductVersion", "CompanyName"):
        match = re.search(name + r"\x00+([^\x00]+)\x00", text)
        strings[name] = match.group(1) if match else None
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), strings


def check_setup_resources():
    listing = subprocess.run(["wrestool", "-l", SETUP], capture_output=True, text=True,
                             check=True).stdout
    groups = re.findall(r"--type=14 --name=(\S+) ", listing)
    check(len(groups) == 1, f"the installer carries one icon group ({groups})")
    if groups:
        ico = os.path.join(WORK, "setup.ico")
        with open(ico, "wb") as f:
            subprocess.run(["wrestool", "-x", "--type=14", f"--name={groups[0]}", SETUP],
                           stdout=f, check=True)
        icons = subprocess.run(["icotool", "-l", ico], capture_output=True, text=True,
                               check=True).stdout
        sizes = sorted({int(w) for w in re.findall(r"--width=(\d+) ", icons)})
        check(sizes == [16, 24, 32, 48, 64, 128, 256],
              f"the installer's icon has the program icon's seven sizes ({sizes})")
    file_version, product_version, strings = version_record(SETUP)
    check(file_version == VERSION + ".0" and product_version == VERSION + ".0",
          f"installer version record {file_version} / {product_version}")
    check(strings.get("ProductVersion") == VERSION and strings.get("ProductName") == "Orvalen",
          f"installer version strings {strings}")


def check_installed(folder, start_menu, desktop, want_desktop):
    program = os.path.join(unix_path(folder), "Orvalen.exe")
    check(os.path.isfile(program) and filecmp.cmp(program, BUILT_EXE, shallow=False),
          f"{folder}\\Orvalen.exe is the build's orvalen.exe")
    check(os.path.isfile(os.path.join(unix_path(folder), "Uninstall.exe")),
          f"{folder}\\Uninstall.exe exists")
    for lnk_folder, wanted, what in ((start_menu, True, "Start-menu"),
                                     (desktop, want_desktop, "desktop")):
        lnk = os.path.join(unix_path(lnk_folder), "Orvalen.lnk")
        if not wanted:
            check(not os.path.exists(lnk), f"no {what} shortcut")
            continue
        data = open(lnk, "rb").read() if os.path.isfile(lnk) else b""
        target = (folder + "\\Orvalen.exe").lower()
        # Its strings are ANSI or UTF-16 at even or odd offsets.
        text = "\n".join([data.decode("latin-1"), data.decode("utf-16-le", errors="replace"),
                           data[1:].decode("utf-16-le", errors="replace")]).lower()
        # The target and the icon location both name the installed program.
        check(text.count(target) >= 2, f"{what} shortcut \"Orvalen\" starts and shows {target}")
    values = registry_values(UNINSTALL_KEY)
    wanted = {
        "DisplayName": ("REG_SZ", "Orvalen"),
        "DisplayVersion": ("REG_SZ", VERSION),
        "Publisher": ("REG_SZ", "Orvalen"),
        "DisplayIcon": ("REG_SZ", folder + "\\Orvalen.exe,0"),
        "InstallLocation": ("REG_SZ", folder),
        "UninstallString": ("REG_SZ", f'"{folder}\\Uninstall.exe"'),
        "QuietUninstallString": ("REG_SZ", f'"{folder}\\Uninstall.exe" /S'),
    }
    for name, value in wanted.items():
        check(values.get(name) == value, f"uninstall entry {name} = {values.get(name)}")
    kib = (os.path.getsize(BUILT_EXE) + os.path.getsize(
        os.path.join(unix_path(folder), "Uninstall.exe"))) // 1024
    size = values.get("EstimatedSize", ("", "0"))
    check(size[0] == "REG_DWORD" and abs(int(size[1], 16) - kib) <= 2,
          f"uninstall entry EstimatedSize {size} is about {kib} KiB")


def uninstall(folder):
    uninstaller = folder + "\\Uninstall.exe"
    code = wine(uninstaller, "/S")[0]
    check(code == 0, f"silent uninstall exits 0 (got {code})")
    deadline = time.monotonic() + GONE_WAIT_SECONDS
    while os.path.exists(unix_path(folder)) and time.monotonic() < deadline:
        time.sleep(0.2)


def check_nothing_left(folder, temp):
    check(not os.path.exists(unix_path(folder)), f"{folder} is gone")
    check(files_named_orvalen() == [], f"no file named Orvalen is left ({files_named_orvalen()})")
    for hive in ("HKCU", "HKLM"):
        lines = [l for l in registry_text(hive).splitlines() if "orvalen" in l.lower()]
        check(lines == [], f"{hive} mentions Orvalen nowhere ({lines[:3]})")
    # The uninstaller runs from a copy in the temporary folder; like every
    # program that removes itself it can only have that copy deleted at the
    # next start. Anything else left in the temporary folder is a fault.
    pending = pending_removals().lower()
    for windows_name in sorted(temp_files(temp) - TEMP_BEFORE_INSTALL):
        check(windows_name.lower() in pending,
              f"{windows_name} is scheduled for removal at the next start")


def temp_files(temp):
    """Every file in the temporary folder, by its Windows name."""
    names = set()
    for inner, _, files in os.walk(unix_path(temp)):
        for n in files:
            relative = os.path.relpath(os.path.join(inner, n), unix_path(temp))
            names.add(temp + "\\" + relative.replace("/", "\\"))
    return names


def pending_removals():
    """The file names of the session manager's PendingFileRenameOperations,
    one text; reg export writes this multi-string value as hex(7) bytes."""
    text = registry_text("HKLM").replace("\\\r\n", "").replace("\\\n", "")
    match = re.search(r'"PendingFileRenameOperations"=hex\(7\):([0-9a-f, ]*)', text)
    if not match:
        return ""
    data = bytes(int(b, 16) for b in match.group(1).replace(" ", "").split(",") if b)
    return data.decode("utf-16-le", errors="replace").replace("\0", "\n")


def install_with_enter_only():
    """Runs the installer with its pages, pressing Enter once a second until
    it ends (Next, Install, Finish; presses while it copies do nothing).
    Saves the first page as a screenshot. Returns its exit code."""
    log = os.path.join(WORK, "setup-pages.log")
    setup = wine_start(log, "Z:" + SETUP.replace("/", "\\"))
    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--name", "^Orvalen Setup"],
                               capture_output=True, text=True, timeout=STAND_IN_START_SECONDS,
                               check=False).stdout.split()
    except subprocess.TimeoutExpired:
        found = []
    if not check(len(found) == 1, f"the installer shows one window \"Orvalen Setup\" ({found})"):
        interop.stop(setup)
        return setup.returncode
    screens = os.path.join(os.environ["ORVALEN_BUILD"], "screens", "packages")
    os.makedirs(screens, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(screens, "installer-first-page.png")],
                   check=False)
    deadline = time.monotonic() + WINE_STEP_SECONDS
    while setup.poll() is None and time.monotonic() < deadline:
        subprocess.run(["xdotool", "windowfocus", found[0], "key", "Return"],
                       stderr=subprocess.DEVNULL, check=False)
        time.sleep(1)
    interop.stop(setup)
    return setup.returncode


def program_windows(wait):
    """X windows titled "Orvalen" (the desktop program's main window); with
    `wait`, until there is one or the start time is over."""
    args = ["xdotool", "search"] + (["--sync"] if wait else []) + ["--onlyvisible", "--name",
                                                                   "^Orvalen$"]
    try:
        return subprocess.run(args, capture_output=True, text=True,
                              timeout=STAND_IN_START_SECONDS, check=False).stdout.split()
    except subprocess.TimeoutExpired:
        return []


def start_stand_in(stand_in, folder, stay):
    """The stand-in window run as the installed Orvalen.exe, as an older
    version of the program would be."""
    program = os.path.join(unix_path(folder), "Orvalen.exe")
    shutil.copyfile(stand_in, program)
    ready = os.path.join(WORK, "stand-in-ready")
    if os.path.exists(ready):
        os.remove(ready)
    args = ["Z:" + ready.replace("/", "\\")] + (["--stay"] if stay else [])
    log = os.path.join(WORK, "stand-in.log")
    process = wine_start(log, folder + "\\Orvalen.exe", *args)
    deadline = time.monotonic() + STAND_IN_START_SECONDS
    while not os.path.exists(ready):
        if process.poll() is not None or time.monotonic() > deadline:
            sys.exit(f"the stand-in window did not start (exit {process.poll()}): "
                     f"{open(log, errors='replace').read()}")
        time.sleep(0.1)
    return process


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    stand_in = sys.argv[1]
    built_file(SETUP, "the build makes it with makensis (Debian's nsis, scripts/setup)")
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "home"))
    os.environ["ORVALEN_WINEPREFIX"] = PREFIX
    os.environ["HOME"] = os.path.join(WORK, "home")
    xvfb, display = start_xvfb()
    os.environ["DISPLAY"] = display
    try:
        return run(stand_in)
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=PREFIX),
                       check=False, stderr=subprocess.DEVNULL)
        interop.stop(xvfb)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number


def run(stand_in):
    check_setup_resources()
    if wine("cmd", "/c", "exit 0")[0] != 0:
        sys.exit("the Wine prefix could not be made")
    # Wine's desktop process ends a little after the last windowed program;
    # a program started in that moment gets no window ("The explorer process
    # failed to start"). One window kept open for the whole test avoids it.
    keep_desktop = wine_start(os.path.join(WORK, "notepad.log"), "notepad")
    try:
        return run_steps(stand_in)
    finally:
        interop.stop(keep_desktop)


def run_steps(stand_in):
    local = windows_variable("LOCALAPPDATA")
    start_menu = windows_variable("APPDATA") + r"\Microsoft\Windows\Start Menu\Programs"
    desktop = windows_variable("USERPROFILE") + r"\Desktop"
    temp = windows_variable("TEMP")
    folder = local + r"\Programs\Orvalen"
    TEMP_BEFORE_INSTALL.update(temp_files(temp))

    # 1. An older version, installed silently to the default folder, then
    # this one over it.
    code = run_setup("/S", setup=make_older_setup(stand_in))
    check(code == 0, f"silent install of {OLDER_VERSION} exits 0 (got {code})")
    older_version = registry_values(UNINSTALL_KEY).get("DisplayVersion")
    check(older_version == ("REG_SZ", OLDER_VERSION), f"{OLDER_VERSION} is listed ({older_version})")
    code = run_setup("/S")
    check(code == 0, f"silent install over {OLDER_VERSION} exits 0 (got {code})")
    check_installed(folder, start_menu, desktop, want_desktop=False)

    # 2. The installed program as a probe, paired with a Linux probe.
    interop.WINDOWS_EXE = os.path.join(unix_path(folder), "Orvalen.exe")
    check(interop.matrix("linux", "windows", "linux") == 0,
          "the installed Orvalen.exe --probe passes with a Linux probe")

    # 3. Over a running program that will not close: the silent install
    # gives up and leaves it alone.
    stubborn = start_stand_in(stand_in, folder, stay=True)
    try:
        code = run_setup("/S")
        check(code != 0, f"a silent install over a program that stays fails (exit {code})")
        check(stubborn.poll() is None, "the program that stays still runs")
        check(filecmp.cmp(os.path.join(unix_path(folder), "Orvalen.exe"), stand_in,
                          shallow=False), "its Orvalen.exe was left alone")
    finally:
        interop.stop(stubborn)

    # 4. Over a running program that closes when asked: it is closed and
    # replaced in place; this time with the desktop shortcut.
    running = start_stand_in(stand_in, folder, stay=False)
    try:
        code = run_setup("/S", "/DESKTOPSHORTCUT")
        check(code == 0, f"silent install over the running program exits 0 (got {code})")
        try:
            running.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        check(running.poll() is not None, "the running program was asked to close and did")
    finally:
        interop.stop(running)
    check_installed(folder, start_menu, desktop, want_desktop=True)

    # 5. Silent uninstall.
    uninstall(folder)
    check_nothing_left(folder, temp)

    # 6. A folder of the user's choice.
    chosen = r"C:\Apps\Orvalen Calls"
    os.makedirs(unix_path(r"C:\Apps"))
    with open(unix_path(r"C:\Apps\notes.txt"), "w") as f:
        f.write("the user's own file\n")
    # /D= takes the rest of the command line as it stands, spaces and all:
    # Windows programs see their arguments joined by single spaces.
    code = run_setup("/S", *("/D=" + chosen).split(" "))
    check(code == 0, f"silent install with /D= exits 0 (got {code})")
    check_installed(chosen, start_menu, desktop, want_desktop=False)
    check(not os.path.exists(unix_path(folder)), "nothing went to the default folder")
    uninstall(chosen)
    check_nothing_left(chosen, temp)
    check(os.path.isfile(unix_path(r"C:\Apps\notes.txt")), "the user's C:\\Apps\\notes.txt is left alone")

    # 7. As a user at the screen: Enter on every page takes the defaults,
    # "Start Orvalen" included, which opens the program's window; the silent
    # uninstall asks that real window to close.
    code = install_with_enter_only()
    check(code == 0, f"the installer's pages, Enter on each, install and exit 0 (got {code})")
    check_installed(folder, start_menu, desktop, want_desktop=False)
    check(len(program_windows(wait=True)) == 1, "\"Start Orvalen\" opened the program's window")
    uninstall(folder)
    check(program_windows(wait=False) == [], "the uninstaller closed the running program")
    check_nothing_left(folder, temp)

    return result("installer ok")


if __name__ == "__main__":
    sys.exit(main())
