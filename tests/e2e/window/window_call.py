#!/usr/bin/python3
"""The desktop client's real window under Xvfb against a real room server.

The client built with --local always talks to 127.0.0.1:8080, so the test
runs in a private network namespace of its own (as root) where that port is
free; the X server, a window manager (openbox, which answers the full-screen
request), a private sound server, the room server, the client and a probe
all run inside it and are stopped by process id. The room is made through
the dashboard over HTTP with curl. What the window shows is read from
screenshots: the join card, the control bar, the status pill's dot, the
notice band, the status line's colour and width, the moving picture of the
probe's tile. Screenshots are saved in $ORVALEN_BUILD/window-e2e/.
"""
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "client"))
from harness import Sender  # noqa: E402

EXE = os.environ["ORVALEN_EXE"]
ROOT = os.environ["ORVALEN_ROOT"]
BUILD = os.environ["ORVALEN_BUILD"]
OUT = os.path.join(BUILD, "window-e2e")
PORT = 8080  # fixed for --local

# Palette (RGB) of the painters.
BACKGROUND = (0x09, 0x0D, 0x1A)
PANEL = (0x0E, 0x14, 0x26)
BORDER = (0x24, 0x50, 0x64)
ACCENT = (0x19, 0xF0, 0xFF)
ACCENT2 = (0xFF, 0x2F, 0xD8)
ONLINE = (0x3A, 0xF4, 0xBB)
STILL_LEVEL = 150  # a member's flat grey picture: no colour of the window's own
STILL = (STILL_LEVEL,) * 3
FIELD = (0x13, 0x1B, 0x32)
MUTED = (0x94, 0xA6, 0xC1)
DANGER = (0xFF, 0x68, 0x8D)

CARD_W, CARD_H = 474, 408
BAR_W = 626  # the wide set at 96 dpi

processes = []  # (name, Popen), stopped in reverse order
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def start(name, args, **kw):
    p = subprocess.Popen(args, **kw)
    processes.append((name, p))
    return p


def stop_all():
    for name, p in reversed(processes):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class Shot:
    def __init__(self, path, display_env):
        subprocess.run(["import", "-window", "root", path], env=display_env, check=True)
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                             check=True).stdout
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True,
                              check=True, text=True).stdout.split()
        self.w, self.h = int(size[0]), int(size[1])
        self.raw = raw
        self.path = path

    def px(self, x, y):
        if x < 0 or y < 0 or x >= self.w or y >= self.h:
            return (0, 0, 0)
        i = (y * self.w + x) * 3
        return (self.raw[i], self.raw[i + 1], self.raw[i + 2])

    def bbox(self, color, region=None, tol=0):
        x0, y0, x1, y1 = region or (0, 0, self.w, self.h)
        found = None
        for y in range(max(0, y0), min(self.h, y1)):
            row = y * self.w
            for x in range(max(0, x0), min(self.w, x1)):
                i = (row + x) * 3
                if (abs(self.raw[i] - color[0]) <= tol and abs(self.raw[i + 1] - color[1]) <= tol
                        and abs(self.raw[i + 2] - color[2]) <= tol):
                    if found is None:
                        found = [x, y, x, y]
                    else:
                        found[0] = min(found[0], x)
                        found[1] = min(found[1], y)
                        found[2] = max(found[2], x)
                        found[3] = max(found[3], y)
        return found

    def count(self, color, region, tol=0):
        x0, y0, x1, y1 = region
        n = 0
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                p = self.px(x, y)
                if all(abs(p[k] - color[k]) <= tol for k in range(3)):
                    n += 1
        return n

    def changed(self, other, region):
        x0, y0, x1, y1 = region
        n = 0
        for y in range(y0, y1, 2):
            for x in range(x0, x1, 2):
                if self.px(x, y) != other.px(x, y):
                    n += 1
        return n


def curl(*args):
    return subprocess.run(["curl", "-sS", "--max-time", "10", *args], capture_output=True,
                          text=True, check=True).stdout


def make_room(password, jar, title="Window test"):
    base = f"http://127.0.0.1:{PORT}"
    curl("-c", jar, "-o", "/dev/null", "--data-urlencode", f"password={password}",
         f"{base}/login")
    page = curl("-b", jar, f"{base}/admin")
    csrf = re.search(r"name=csrf value=([0-9a-f]{32})", page).group(1)
    curl("-b", jar, "-o", "/dev/null", "--data-urlencode", f"csrf={csrf}",
         "--data-urlencode", f"title={title}", f"{base}/create")
    page = curl("-b", jar, f"{base}/admin")
    return re.search(r"<code>([0-9a-f]{32})</code>", page).group(1)


# --- The desktop, the sound server and the room every window test needs -----

def start_x_server(size):
    """Xvfb of `size` on a display number of its own. The window tests run
    side by side in network namespaces of their own, where a display number
    another test's X server holds still looks free (its abstract socket is
    in the other namespace): Xvfb -displayfd would take it and replace the
    other server's socket file. A random high number instead, taken only
    when no lock file or socket names it."""
    rng = secrets.SystemRandom()
    for _ in range(50):
        n = rng.randrange(300, 3000)
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        server = start("Xvfb", ["Xvfb", f":{n}", "-screen", "0", f"{size[0]}x{size[1]}x24",
                                "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
        if wait_until("X server", lambda: server.poll() is not None or subprocess.run(
                ["xdpyinfo", "-display", f":{n}"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode == 0, 10) and server.poll() is None:
            return str(n)
    sys.exit("no X server could be started")


def start_desktop(work, **extra):
    """Xvfb on a free display and openbox on it. Returns the environment for
    programs there: a private home, runtime, config and data folders, no
    session bus of the machine's, the cairo renderer on X11, and `extra`."""
    display = start_x_server((1280, 800))
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("DBUS_") and k not in ("GTK_A11Y", "NO_AT_BRIDGE")}
    env.update(DISPLAY=":" + display, HOME=home, XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               GSK_RENDERER="cairo", GDK_BACKEND="x11", **extra)
    start("openbox", ["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    return env


def start_sound(work, env):
    """A private sound server (stopped by stop_sound); sets PULSE_SERVER."""
    pulse_dir = os.path.join(work, "pulse")
    subprocess.run(["sh", os.path.join(ROOT, "tests/e2e/media_pulse.sh"), "start", pulse_dir],
                   check=True)
    env["PULSE_SERVER"] = "unix:" + os.path.join(pulse_dir, "run/native")


def stop_sound(work):
    subprocess.run(["sh", os.path.join(ROOT, "tests/e2e/media_pulse.sh"), "stop",
                    os.path.join(work, "pulse")])


def start_room(work, env):
    """The room server and a room "Window test" made through the dashboard.
    Returns the room's key, or None when the server does not come up."""
    password = secrets.token_hex(12)
    site = os.path.join(work, "site")
    os.makedirs(site)
    start("server", [EXE, "--server", str(PORT)], cwd=site,
          env=dict(env, ORVALEN_ADMIN=password), stderr=subprocess.DEVNULL)
    up = wait_until("health", lambda: subprocess.run(
        ["curl", "-sf", "-o", "/dev/null", f"http://127.0.0.1:{PORT}/health"]).returncode == 0, 10)
    if not check(up, "room server answers /health"):
        return None
    key = make_room(password, os.path.join(work, "jar"))
    check(re.fullmatch(r"[0-9a-f]{32}", key) is not None, "dashboard made a room with a key")
    return key


# Polled: a search can fail on a window that goes away while it looks.
def find_window(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvalen$"],
                           env=env, capture_output=True, text=True, timeout=10)
    ids = found.stdout.split()
    return ids[0] if ids else None


# A 32-character key typed by xdotool loses or garbles a character now and
# then on a loaded machine; pasting it, as users do, is one key press.
# xclip serves the clipboard in the foreground until it is stopped.
def paste_into_window(env, text):
    clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        clip.stdin.write(text.encode())
        clip.stdin.close()
        time.sleep(0.3)  # xclip owns the selection once it has read its input
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+v"], env=env, check=True)
        time.sleep(0.5)  # the entry fetches the text asynchronously
    finally:
        clip.terminate()
        clip.wait(10)


def close_window(env, window, process, what):
    """Closing the window (Alt+F4) ends the client with exit code 0."""
    subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env=env, check=True)
    try:
        code = process.wait(10)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, f"closing {what} ends the client with 0 (got {code})")


def in_private_network(script, body):
    """Runs body() in a private network namespace of its own, where the local
    client's fixed port is free: re-runs `script` under unshare as root.
    Returns 77 (skipped) where no namespace can be made."""
    if os.environ.get("ORVALEN_WINDOW_NETNS") != "1":
        if os.geteuid() != 0 or subprocess.run(["unshare", "--net", "true"]).returncode != 0:
            print(f"{os.path.basename(script)}: no private network namespace can be made here;"
                  " skipped")
            return 77
        env = dict(os.environ, ORVALEN_WINDOW_NETNS="1")
        return subprocess.run(["unshare", "--net", "--", sys.executable, script],
                              env=env).returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    return body()


def window_geometry(env, window):
    """The X window's place and size as (x, y, width, height), from xdotool."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env,
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return tuple(int(values.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def wait_until(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(0.25)


def run():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="orvalen-window-")
    os.chmod(work, 0o755)
    try:
        scenario(work)
    finally:
        stop_all()
        stop_sound(work)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def scenario(work):
    # Without a display the window cannot be made: exit code 1.
    bare = {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY") and not k.startswith("DBUS_")}
    bare.update(ASAN_OPTIONS="detect_leaks=0", GDK_BACKEND="x11", HOME=work)
    code = subprocess.run([EXE, "--local"], env=bare, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=30).returncode
    check(code == 1, f"without a display the client ends with 1 (got {code})")

    # X server and window manager.
    env = start_desktop(work, GTK_A11Y="none", NO_AT_BRIDGE="1")

    # A fake browser for "Room admin": it writes the address it is given.
    opened = os.path.join(work, "opened-url")
    browser = os.path.join(work, "fake-browser")
    with open(browser, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {opened}\n")
    os.chmod(browser, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                f"Exec={browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    os.makedirs(env["XDG_CONFIG_HOME"])
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                "x-scheme-handler/https=fake-browser.desktop\n")

    # A private sound server, so the microphone really opens.
    start_sound(work, env)

    # The room server and a room made through the dashboard.
    key = start_room(work, env)
    if key is None:
        return

    # The client.
    client_log = open(os.path.join(OUT, "client.log"), "w")
    # The toolkit's own allocations kept for the process's life are not this
    # test's subject; the exit code is.
    client = start("client", [EXE, "--local"], env=dict(env, ASAN_OPTIONS="detect_leaks=0"),
                   stdout=client_log, stderr=client_log)
    window = wait_until("window", lambda: find_window(env), 30)
    if not check(window is not None, "the window titled \"Orvalen\" appears"):
        return
    subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env)

    def shot(name):
        return Shot(os.path.join(OUT, name + ".png"), env)

    def key_press(*keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=env, check=True)

    def type_text(text):
        subprocess.run(["xdotool", "type", "--delay", "15", text], env=env, check=True)

    def paste_text(text):
        paste_into_window(env, text)

    def geometry():
        return window_geometry(env, window)

    def join_card(s):
        box = s.bbox(PANEL)
        if box is None:
            return None
        left, top = box[0] - 1, box[1] - 1
        if abs((box[2] + 2 - left) - CARD_W) > 2 or abs((box[3] + 2 - top) - CARD_H) > 2:
            return None
        return left, top

    def status_line(s, card):
        x = card[0] + 32
        return (x, card[1] + 348, x + 410, card[1] + 384)

    def danger_span(s, card):
        box = s.bbox(DANGER, status_line(s, card), tol=8)
        return 0 if box is None else box[2] - box[0] + 1

    def call_bar(s):
        box = s.bbox(PANEL, (0, 0, s.w, s.h // 3))
        if box is None or abs((box[2] + 2 - box[0] + 1) - BAR_W) > 3:
            return None
        return box[0] - 1, box[1] - 1, box[2] + 2, box[3] + 2

    # Join screen.
    s = wait_until("join card", lambda: (lambda t: t if join_card(t) else None)(shot("join")), 10)
    card = join_card(s) if s else None
    if not check(card is not None, "join screen shows the card"):
        return
    check(s.count(MUTED, status_line(s, card), tol=8) > 20 and danger_span(s, card) == 0,
          "the hint is shown in muted text")

    # The focus look follows the keyboard focus: the name field's label is
    # cyan while the window is active, muted while another window has the
    # keyboard, cyan again when the window is back.
    def name_label(t):
        x = card[0] + 32
        return (x, card[1] + 100, x + 410, card[1] + 122)

    def label_is(color):
        def shown():
            t = shot("join-focus")
            return t if t.count(color, name_label(t), tol=40) > 20 else None
        return shown
    check(bool(wait_until("focused label", label_is(ACCENT), 5)),
          "the focused name field's label is cyan")
    other = start("xmessage", ["xmessage", "-geometry", "+0+0", "another window"], env=env,
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(bool(wait_until("inactive label", label_is(MUTED), 5)),
          "with another window active, no field shows the focus")
    other.terminate()
    other.wait(5)
    subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env)
    check(bool(wait_until("focused again", label_is(ACCENT), 5)),
          "back in the window, the name field shows the focus again")

    # Enter with nothing typed: the key's message.
    key_press("Return")
    s = wait_until("paste message", lambda: (lambda t: t if danger_span(t, card) else None)(
        shot("join-empty")), 5)
    span_paste = danger_span(s, card) if s else 0
    check(span_paste > 0, "Enter on empty fields shows a status in the danger colour")

    # A key of the right shape that opens no room.
    type_text("Ada")
    key_press("Tab")
    paste_text(secrets.token_hex(16))
    key_press("Return")

    def invalid_shown():
        t = shot("join-invalid")
        c = join_card(t)
        return t if c and 0 < danger_span(t, c) != span_paste else None
    s = wait_until("invalid key", invalid_shown, 15)
    span_invalid = danger_span(s, card) if s else 0
    check(0 < span_invalid < span_paste * 0.85,
          "a wrong key returns to the join screen with the shorter refusal text")

    # The real key: the focus is back in the key field.
    key_press("ctrl+a", "BackSpace")
    paste_text(key)
    key_press("Return")
    bar = None

    def connected():
        t = shot("call")
        b = call_bar(t)
        if b is None:
            return None
        dot = t.bbox(ONLINE, (0, b[1], b[0] + BAR_W, b[3] + 60))
        return (t, b) if dot else None
    got = wait_until("connected", connected, 15)
    if not check(got is not None, "call screen with the control bar and the connected dot"):
        return
    s, bar = got
    oy = bar[1] - 13
    ox = (bar[0] + bar[2]) // 2
    canvas_h = 2 * (card[1] - oy) + CARD_H
    centre_x = ox
    pill_region = (bar[0] - 300 if bar[0] > 300 else 0, bar[1], bar[0] + 320, bar[3] + 40)
    # The one-second timer is not aligned with the clock's start: within
    # three seconds the clock shows a later second.
    check(bool(wait_until("clock", lambda: shot("call-clock").changed(s, pill_region) > 0, 3.5)),
          "the call clock ticks")
    check(s.count(ACCENT, (bar[0], bar[1], bar[2], bar[3])) > 0, "control bar has its brackets")

    # The probe joins: a second tile with its moving test pattern.
    tile_region = (centre_x - 150, oy + 160, centre_x + 150, oy + canvas_h - 230)
    before = shot("call-alone")
    time.sleep(0.5)
    still = shot("call-alone2")
    check(still.changed(before, tile_region) == 0, "alone, the tile area is still")
    def probe_moving():
        a = shot("call-probe")
        time.sleep(0.3)
        b = Shot(os.path.join(OUT, "call-probe-next.png"), env)
        return b.changed(a, tile_region) > 200
    # A probe sends for three seconds; on a busy machine a second one gets
    # another chance to be seen.
    seen = False
    for _ in range(2):
        probe = start("probe", [EXE, "--probe", str(PORT)], env=dict(env, ORVALEN_KEY=key),
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seen = bool(wait_until("probe", probe_moving, 6))
        if seen:
            break
        probe.wait(20)
    check(seen, "the probe's moving test pattern shows in a tile")
    # With one other person, the own preview is the picture-in-picture tile
    # framed at the bottom right.
    pip = Shot(os.path.join(OUT, "call-probe.png"), env)
    pip_border = pip.count(BORDER, (centre_x, oy + canvas_h // 2, pip.w, oy + canvas_h))
    check(pip_border > 100, "the own preview is a framed picture-in-picture tile")

    # Notices band under the pill or the bar.
    notice = (centre_x - 215, bar[3] + 2, centre_x + 215, bar[3] + 75)
    mic_button = (bar[0] + 8, bar[1] + 8, bar[0] + 8 + 116, bar[1] + 48)
    camera_button = (bar[0] + 8 + 116 + 6, bar[1] + 8, bar[0] + 8 + 116 + 6 + 128, bar[1] + 48)

    def notice_pixels(t):
        return t.count(ACCENT, notice, tol=10)

    def active(t, rect):
        return t.count(ACCENT, rect) > (rect[2] - rect[0]) * (rect[3] - rect[1]) // 3

    wait_until("notice cleared", lambda: notice_pixels(shot("call-quiet")) == 0, 8)
    key_press("ctrl+d")
    check(wait_until("mic notice", lambda: notice_pixels(shot("call-mic")) > 0, 3),
          "Ctrl+D shows a notice")
    check(wait_until("mic on", lambda: active(shot("call-mic"), mic_button), 3),
          "the microphone button turns active")
    check(wait_until("notice gone", lambda: notice_pixels(shot("call-mic-later")) == 0, 8),
          "the command's notice is cleared while connected")
    # Held down, Ctrl+D toggles once, however long the auto-repeat runs.
    for expected in (False, True):
        subprocess.run(["xdotool", "keydown", "ctrl+d"], env=env, check=True)
        time.sleep(1.3)
        subprocess.run(["xdotool", "keyup", "ctrl+d"], env=env, check=True)
        time.sleep(0.4)
        readings = []

        def settled():
            readings.append(active(shot("call-mic-held"), mic_button))
            return len(readings) >= 2 and readings[-1] == readings[-2]
        wait_until("settled", settled, 5)
        check(readings[-1] == expected,
              f"holding Ctrl+D toggles once (microphone {'on' if expected else 'off'})")
    key_press("ctrl+d")  # off again

    key_press("ctrl+e")
    check(wait_until("camera notice", lambda: notice_pixels(shot("call-camera")) > 0, 4),
          "Ctrl+E shows a notice")
    check(wait_until("camera off", lambda: not active(shot("call-camera-later"), camera_button), 6),
          "without a camera the camera button falls back to idle")

    # Full screen and back.
    windowed = geometry()
    # The window hands its pictures over by the cells that changed, and on
    # this display copies a new picture straight from the back buffer to the
    # window; after the probe's pictures, a member's flat ones, notices and
    # switches it must show what a whole new hand-over shows (leaving full
    # screen draws every cell anew). The rows of the clock and the status
    # pill are left out: the clock ticks.
    member = Sender(PORT, key, "Still")
    member.set_level(STILL_LEVEL)
    tile_area = (tile_region[2] - tile_region[0]) * (tile_region[3] - tile_region[1])
    check(bool(wait_until("still picture", lambda: shot("call-still").count(
        STILL, tile_region, tol=8) > tile_area * 9 // 10, 8)),
          "a member's picture fills its tile")
    wait_until("notice cleared", lambda: notice_pixels(shot("call-kept")) == 0, 8)
    kept = shot("call-kept")
    key_press("F11")
    full = wait_until("full", lambda: geometry() == (0, 0, 1280, 800), 5)
    check(bool(full), f"F11 covers the screen (windowed at {windowed})")
    # Without frame or title bar: the bar sits s(13) from the screen's top,
    # centred on the whole screen.
    s = wait_until("full bar", lambda: (lambda t: t if call_bar(t) and call_bar(t)[:2] == (
        (1280 - BAR_W) // 2, 13) else None)(shot("call-fullscreen")), 5)
    check(s is not None, "in full screen the call screen fills the monitor without frame")
    key_press("Escape")
    check(bool(wait_until("restored", lambda: geometry() == windowed, 5)),
          f"Escape returns the window to its earlier place and size ({geometry()})")
    wx, wy, ww, wh = windowed
    above = (wx, wy, wx + ww, bar[1])
    below = (wx, bar[3] + 40, wx + ww, wy + wh)

    def redrawn_alike():
        t = shot("call-redrawn")
        return t if t.changed(kept, above) == 0 and t.changed(kept, below) == 0 else None
    redrawn = wait_until("redrawn", redrawn_alike, 3)
    check(redrawn is not None,
          "handed over by changed cells, the window showed what a whole redraw shows")
    member.close()
    check(bool(wait_until("still gone", lambda: shot("call-still-gone").count(
        STILL, tile_region, tol=8) == 0, 8)), "the member's tile goes when it leaves")

    # A maximised window is maximised again after full screen.
    def wm_state():
        return subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=env,
                              capture_output=True, text=True).stdout
    subprocess.run(["wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz"],
                   env=env)
    if check(bool(wait_until("maximised", lambda: "MAXIMIZED_HORZ" in wm_state(), 5)),
             "the window manager maximised the window"):
        key_press("F11")
        check(bool(wait_until("full", lambda: "FULLSCREEN" in wm_state(), 5)),
              "F11 on a maximised window goes full screen")
        key_press("F11")
        back = wait_until("back", lambda: (lambda st: "FULLSCREEN" not in st and
                                           "MAXIMIZED_HORZ" in st and "MAXIMIZED_VERT" in st)(
                                               wm_state()), 5)
        check(bool(back), "leaving full screen maximises the window again")
        subprocess.run(["wmctrl", "-i", "-r", window, "-b",
                        "remove,maximized_vert,maximized_horz"], env=env)
        check(bool(wait_until("windowed", lambda: geometry() == windowed, 5)),
              f"unmaximised, the window has its size again ({geometry()})")

    # Leave with the mouse while in full screen: the call's end puts the
    # window back before the join screen shows.
    key_press("F11")
    s = wait_until("full again", lambda: (lambda t: t if call_bar(t) and call_bar(t)[:2] == (
        (1280 - BAR_W) // 2, 13) else None)(shot("call-fullscreen-leave")), 5)
    check(s is not None, "full screen again before leaving")
    bar = call_bar(s) if s else bar
    leave_x = bar[0] + 8 + 116 + 6 + 128 + 6 + 105 + 6 + 143 + 6 + 47
    subprocess.run(["xdotool", "mousemove", str(leave_x), str(bar[1] + 28), "click", "1"],
                   env=env, check=True)

    def ended():
        t = shot("join-ended")
        c = join_card(t)
        return (t, c) if c and danger_span(t, c) > 0 else None
    got = wait_until("ended", ended, 10)
    span_ended = danger_span(got[0], got[1]) if got else 0
    check(0 < span_ended < span_invalid * 0.6,
          "Leave returns to the join screen with the short \"Call ended\"")
    check(bool(wait_until("windowed", lambda: geometry() == windowed, 5)),
          f"the call's end left full screen: earlier place and size ({geometry()})")

    # The window cannot be made smaller than 560 x 515 at 96 dpi.
    subprocess.run(["xdotool", "windowsize", window, "300", "200"], env=env)
    time.sleep(0.8)
    small = geometry()
    check(small[2] >= 560 and small[3] >= 515, f"the window keeps its minimum size ({small})")
    subprocess.run(["xdotool", "windowsize", window, str(windowed[2]), str(windowed[3])], env=env)
    wait_until("size back", lambda: geometry()[2:] == windowed[2:], 5)

    # "Room admin" opens the local dashboard in the browser: Tab from the key
    # field goes to "Join room", then "Room admin"; Enter there opens nothing
    # (as a dialog's Enter on a push button), Space clicks it.
    key_press("Tab", "Tab", "Return")
    time.sleep(1.0)
    check(not os.path.exists(opened), "Enter on Room admin opens nothing")
    key_press("space")
    url = wait_until("browser", lambda: os.path.exists(opened) and open(opened).read().strip(), 5)
    check(url == f"http://127.0.0.1:{PORT}/admin", f"Room admin opened {url!r}")

    # "Room admin" with the mouse, as a push button clicks: a press let go
    # off the button does nothing; a slow press that wanders across the
    # button and is let go on it opens the dashboard.
    if os.path.exists(opened):
        os.remove(opened)
    s = shot("join-admin")
    c = join_card(s)
    if check(c is not None, "join screen before Room admin"):
        ax, ay = c[0] + 32 + 251, c[1] + 289  # the button's top-left, 159 x 46

        def mouse(*args):
            subprocess.run(["xdotool", *args], env=env, check=True)
        mouse("mousemove", str(ax + 20), str(ay + 23), "mousedown", "1")
        mouse("mousemove", str(ax + 80), str(ay + 120))
        time.sleep(0.3)
        mouse("mouseup", "1")
        time.sleep(1.0)
        check(not os.path.exists(opened), "a press let go off Room admin opens nothing")
        mouse("mousemove", str(ax + 20), str(ay + 23), "mousedown", "1")
        time.sleep(0.7)  # longer than a double click
        mouse("mousemove", str(ax + 130), str(ay + 30))
        time.sleep(0.3)
        mouse("mouseup", "1")
        url = wait_until("browser", lambda: os.path.exists(opened) and open(opened).read().strip(),
                         5)
        check(url == f"http://127.0.0.1:{PORT}/admin", f"a slow click on Room admin opened {url!r}")
        if os.path.exists(opened):
            os.remove(opened)
        mouse("mousemove", "5", "5")
    check(client.poll() is None, "the client is still running")
    close_window(env, window, client, "the window")

    # A desktop at 120 dpi (the font resolution its settings daemon
    # announces, as desktops do for Xft.dpi or text scaling): every length of
    # the window follows it.
    xsettings = os.path.join(work, "xsettings.conf")
    with open(xsettings, "w") as f:
        f.write(f"Xft/DPI {120 * 1024}\n")
    start("xsettingsd", ["xsettingsd", "-c", xsettings], env=env, stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # the settings are on the screen before the client reads them
    scaled = start("client 120 dpi", [EXE, "--local"],
                   env=dict(env, ASAN_OPTIONS="detect_leaks=0"), stdout=client_log,
                   stderr=client_log)
    window = wait_until("window at 120 dpi", lambda: find_window(env), 30)
    if not check(window is not None, "the window appears at 120 dpi"):
        return
    subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env)

    def scaled_card():
        t = shot("join-120dpi")
        box = t.bbox(PANEL)
        if box is None:
            return None
        size = (box[2] + 2 - (box[0] - 1), box[3] + 2 - (box[1] - 1))
        return size if size == (593, 510) else None  # s(474) x s(408) at 120 dpi
    card_size = wait_until("card at 120 dpi", scaled_card, 10)
    check(card_size is not None, "the join card is s(474) x s(408) = 593 x 510 at 120 dpi")
    close_window(env, window, scaled, "the 120-dpi window")


if __name__ == "__main__":
    sys.exit(in_private_network(__file__, run))
