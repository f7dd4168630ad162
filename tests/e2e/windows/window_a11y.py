#!/usr/bin/python3
"""The Windows client's window as a screen reader reads it through Active
Accessibility, as far as Wine reaches.

Under Xvfb, in a Wine prefix of its own (scripts/wine-run with
ORVALEN_WINEPREFIX, so that no other test's desktop is shared), the client
shows its join screen; a check program (argument 1, a11y_check.cpp) lists what
AccessibleObjectFromWindow gives for every child window. Checked: the
buttons named by their captions, the call screen's controls and the
stand-ins of the call's information hidden on the join screen, the status
line's stand-in carrying the hint, and after Enter on the empty form the
key's refusal. Wine's oleacc implements neither dynamic annotation nor
property servers, so the fields' annotated names, the switches' pressed
state and the stand-ins' roles are reported, not checked: that is said in
the output. Xvfb and the client are started here and stopped by process id,
the prefix's Wine server with `wineserver -k` for that prefix alone.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["ORVALEN_ROOT"], "tests", "e2e", "window"))
sys.dont_write_bytecode = True  # the shared module is imported from the source tree
from window_call import check, failures, start, start_x_server, stop_all, wait_until  # noqa: E402

EXE = os.environ["ORVALEN_EXE"]
ROOT = os.environ["ORVALEN_ROOT"]
PREFIX = os.path.join(os.environ["ORVALEN_BUILD"], "wine-a11y-prefix")
CHECK = sys.argv[1]
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")

STATE_FOCUSABLE = 0x100000
STATE_INVISIBLE = 0x8000
HINT = "Camera and microphone are off when you join."
PASTE_KEY = "Paste the 32-character session key from your host."
STATUS_ID = 110  # the stand-ins' child ids are 100 + element; the status is element 10

def read_tree(env, timeout=60):
    """{child id: (class, role, state, name, description)} or None."""
    # Into a file, not a pipe: the Wine server and services that the first
    # program of a prefix starts inherit its handles and outlive it.
    listing = os.path.join(PREFIX + ".listing")
    with open(listing, "wb") as out:
        try:
            code = subprocess.run([WINE_RUN, CHECK], env=env, stdout=out,
                                  stderr=subprocess.DEVNULL, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return None
    if code != 0:
        return None
    tree = {}
    with open(listing, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    for line in text.splitlines():
        fields = line.split("\t")
        if len(fields) == 6:
            tree[int(fields[0])] = (fields[1], int(fields[2]), int(fields[3]), fields[4],
                                    fields[5])
    return tree or None


def shown(entry):
    return entry is not None and entry[2] & STATE_INVISIBLE == 0


def hidden(entry):
    return entry is not None and entry[2] & STATE_INVISIBLE != 0


def scenario(env):
    # The first run makes the prefix (tens of seconds on a loaded machine);
    # without a window the check program ends with 2.
    read_tree(env, timeout=240)
    start("client", [WINE_RUN, EXE, "--local"], env=env, stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    tree = wait_until("window", lambda: read_tree(env), 90)
    if not check(tree is not None, "the Orvalen window's children are read"):
        return
    for control, name in ((3, "Join room"), (4, "Room admin")):
        entry = tree.get(control)
        check(entry is not None and entry[3] == name and shown(entry)
              and entry[2] & STATE_FOCUSABLE != 0,
              f"control {control} is the focusable, shown {name!r} ({entry})")
    for control in range(5, 10):
        check(hidden(tree.get(control)),
              f"call control {control} is hidden on the join screen ({tree.get(control)})")
    status = tree.get(STATUS_ID)
    check(status is not None and status[3] == HINT and shown(status),
          f"the status line's stand-in reads the hint ({status})")
    for element in range(111, 116):
        check(hidden(tree.get(element)), f"the call's stand-in {element} is hidden on the join screen")
    for control, name in ((1, "Display name"), (2, "Session key")):
        entry = tree.get(control)
        got = entry[3] if entry else None
        print(f"note {'ok  ' if got == name else 'gap '} field {control} reads {got!r} "
              f"(its name comes from annotation, which Wine's oleacc does not apply)")

    found = subprocess.run(["xdotool", "search", "--name", "^Orvalen$"], env=env,
                           capture_output=True, text=True, timeout=30).stdout.split()
    if check(bool(found), "the window is on the display"):
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], env=env)
        subprocess.run(["xdotool", "key", "Return"], env=env)
    refused = wait_until("refusal", lambda: (lambda t: t and t.get(STATUS_ID, ("",) * 4)[3]
                                             == PASTE_KEY)(read_tree(env)), 20)
    check(bool(refused), "Enter on the empty form: the status stand-in reads the refusal")


def main():
    display = start_x_server((1280, 800))
    env = dict(os.environ, DISPLAY=":" + display, ORVALEN_WINEPREFIX=PREFIX)
    try:
        scenario(env)
    finally:
        stop_all()
        subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=PREFIX))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
