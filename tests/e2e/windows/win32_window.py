#!/usr/bin/python3
"""The Windows desktop client's real window under Wine and Xvfb against the
Linux room server.

orvalen.exe --local always talks to 127.0.0.1:8080, so the test runs in a
private network namespace of its own (as root) where that port is free; the
X server, Wine's server (in a private prefix made here), the Linux room
server, the Windows client and a Linux probe all run inside it and are
stopped by process id. The room is made through the dashboard with curl.
Wine draws the window frame itself (no window manager). Its font names are
mapped to the Liberation faces through Wine's registry so every run draws
the same glyphs, and its browser hand-off goes to a fake browser that writes
down the address. What the window shows is read from screenshots, saved in
$ORVALEN_BUILD/windows-window-e2e/.
"""
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["ORVALEN_ROOT"], "tests", "e2e", "window"))
from window_call import (ACCENT, ACCENT2, BACKGROUND, BORDER, DANGER, FIELD, MUTED,  # noqa: E402
                         ONLINE, PANEL, check, failures, in_private_network, make_room, start,
                         start_x_server, stop_all, wait_until)
from interop import linux_exe  # noqa: E402  (the Windows tests' own folder)
from wine_desktop import Screen, Wine, client_rect, control_bar  # noqa: E402

EXE = os.environ["ORVALEN_EXE"]
ROOT = os.environ["ORVALEN_ROOT"]
BUILD = os.environ["ORVALEN_BUILD"]
OUT = os.path.join(BUILD, "windows-window-e2e")
PORT = 8080  # fixed for --local
SCREEN = (1600, 1000)  # room for the 144-dpi window of 1380 x 960
HOVER_FILL = (0x10, 0x44, 0x55)
GRID_DOT = (0x22, 0x2E, 0x4A)
TEXT = (0xDC, 0xE9, 0xF8)
ROOM_TITLE = "Wine 1 2"  # its digits are the reference glyphs of the participant count



def run():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="orvalen-winwindow-")
    os.chmod(work, 0o755)
    wine = None
    pulse = os.path.join(work, "pulse")
    try:
        wine = scenario(work, pulse)
    finally:
        stop_all()
        if wine is not None:
            wine.stop()
        subprocess.run(["sh", os.path.join(ROOT, "tests/e2e/media_pulse.sh"), "stop", pulse])
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


class JoinLayout:
    """Where the join screen's parts must be for a client rect at `dpi`
    (screen coordinates)."""

    def __init__(self, client, dpi=96):
        def sc(n):  # s(n), halves away from zero
            return (n * dpi + 48) // 96
        self.s = sc
        cx, cy, w, h = client
        self.left = cx + (w - sc(474)) // 2
        self.top = cy + (h - sc(408)) // 2
        self.card = (self.left, self.top, self.left + sc(474), self.top + sc(408))
        self.x = self.left + sc(32)
        t = self.top
        self.title = (self.x, t + sc(22), self.x + sc(300), t + sc(22) + sc(51))
        self.name_label = (self.x, t + sc(100), self.x + sc(410), t + sc(100) + sc(22))
        self.name_box = (self.x, t + sc(100) + sc(27), self.x + sc(410),
                         t + sc(100) + sc(27) + sc(46))
        self.key_label = (self.x, t + sc(182), self.x + sc(410), t + sc(182) + sc(22))
        self.key_box = (self.x, t + sc(182) + sc(27), self.x + sc(410),
                        t + sc(182) + sc(27) + sc(46))
        self.join = (self.x, t + sc(289), self.x + sc(241), t + sc(289) + sc(46))
        self.admin = (self.x + sc(251), t + sc(289), self.x + sc(251) + sc(159),
                      t + sc(289) + sc(46))
        self.status = (self.x, t + sc(348), self.x + sc(410), t + sc(348) + sc(36))

    def danger_span(self, s):
        box = s.bbox(DANGER, self.status, tol=8)
        return 0 if box is None else box[2] - box[0] + 1


def frame_is(s, box, color):
    """The 1-pixel frame of `box` (exclusive right and bottom) is `color`
    along the middle of each side."""
    l, t, r, b = box
    mx, my = (l + r) // 2, (t + b) // 2
    return all(s.px(x, y) == color for x, y in ((mx, t), (mx, b - 1), (l, my), (r - 1, my)))


def join_drawn(s, at):
    """Every part of the join screen is painted: Wine paints the child
    controls (fields, buttons, status) after the window's background, so a
    shot on a busy machine can catch the background alone."""
    j, a = at.join, at.admin
    return (s.px(j[0] + at.s(12), j[1] + at.s(8)) == ACCENT
            and s.px(a[0] + at.s(12), a[1] + at.s(8)) == FIELD
            and frame_is(s, at.name_box, ACCENT) and frame_is(s, at.key_box, BORDER)
            and s.count(MUTED, at.status, tol=8) > 20)


def drawn_join_shot(screen, name, at):
    """The first shot of the join screen with every part painted, or the
    last one taken when that does not come within 15 s (its checks fail)."""
    shot = wait_until(name, lambda: (lambda t: t if join_drawn(t, at) else None)(
        screen.shot(name)), 15)
    return shot or screen.shot(name)


def text_like(p):
    """A pixel of text in ColorText blended over the background."""
    k = (p[0] - BACKGROUND[0]) / (TEXT[0] - BACKGROUND[0])
    if k < 0.2:
        return False
    return all(abs(p[i] - (BACKGROUND[i] + k * (TEXT[i] - BACKGROUND[i]))) <= 10 for i in (1, 2))


def glyphs(s, region):
    """The text of one line cut into glyphs at empty columns: each glyph is
    its columns' pixels over the whole line height."""
    x0, y0, x1, y1 = region
    out, current = [], []
    for x in range(x0, x1):
        column = tuple(s.px(x, y) for y in range(y0, y1))
        if any(text_like(p) for p in column):
            current.append(column)
        elif current:
            out.append(tuple(current))
            current = []
    if current:
        out.append(tuple(current))
    return out


def pill_glyphs(s, client, bar):
    """Glyphs of the status pill: "M:SS / N of 4 / title". The pill sits
    left of the control bar or under it; its text starts s(40) from the
    client's left edge and ends before the pill's own right edge."""
    cx, cy, w, _ = client
    for top in (bar[3] + 7, bar[1]):
        first_row = top + 1  # above the text: only the pill's fill
        right = cx + 14
        while right < cx + w and s.px(right, first_row) == BACKGROUND:
            right += 1
        found = glyphs(s, (cx + 40, top + 2, right - 4, top + 25))
        if len(found) >= 8:
            return found
    return []


def participants_shown(s, client, bar):
    """Which of the title's digits "1" and "2" the participant count's glyph
    equals: "1", "2" or None."""
    g = pill_glyphs(s, client, bar)
    if len(g) < 8:
        return None
    count, one, two = g[5], g[-2], g[-1]  # "0:SS" "/" N ... "1" "2"
    if count == one and count != two:
        return "1"
    if count == two and count != one:
        return "2"
    return None


def scenario(work, pulse):
    display = start_x_server(SCREEN)
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items() if not k.startswith("DBUS_")}
    env.update(DISPLAY=":" + display, HOME=home)
    screen = Screen(env, OUT)

    wine = Wine(os.path.join(BUILD, "wine-window-e2e"), env)
    # A private sound server, so the microphone really opens (Wine's sound
    # driver in the client finds it by PULSE_SERVER).
    subprocess.run(["sh", os.path.join(ROOT, "tests/e2e/media_pulse.sh"), "start", pulse],
                   check=True)
    wine.env["PULSE_SERVER"] = "unix:" + os.path.join(pulse, "run/native")
    # Wine's browser hand-off goes to the first program of its browser list:
    # a fake browser that writes down the address it is given.
    opened = os.path.join(work, "opened-url")
    browser = os.path.join(work, "fake-browser")
    with open(browser, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {opened}\n")
    os.chmod(browser, 0o755)
    wine.reg_add(r"HKCU\Software\Wine\WineBrowser", "Browsers", "REG_SZ", browser)

    password = secrets.token_hex(12)
    site = os.path.join(work, "site")
    os.makedirs(site)
    start("server", [linux_exe(), "--server", str(PORT)], cwd=site,
          env=dict(env, ORVALEN_ADMIN=password), stderr=subprocess.DEVNULL)
    up = wait_until("health", lambda: subprocess.run(
        ["curl", "-sf", "-o", "/dev/null", f"http://127.0.0.1:{PORT}/health"]).returncode == 0, 10)
    if not check(up, "the Linux room server answers /health"):
        return wine
    key = make_room(password, os.path.join(work, "jar"), ROOM_TITLE)

    log = open(os.path.join(OUT, "client.log"), "w")
    client = wine.start("client", [EXE, "--local"], log)
    if not check(screen.find_window() is not None, "the window titled \"Orvalen\" appears"):
        return wine
    check(screen.geometry()[2:] == (920, 640),
          f"the window's outer size is s(920) x s(640) at 96 dpi ({screen.geometry()[2:]})")
    join_screen(screen, opened, key)
    check(client.poll() is None, "the client is still running")
    close_window(screen, client, "the window")

    # 144 dpi, as the display settings set it: every length follows.
    wine.reg_add(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", 144)
    scaled = wine.start("client 144 dpi", [EXE, "--local"], log)
    if check(screen.find_window() is not None, "the window appears at 144 dpi"):
        high_dpi(screen)
        close_window(screen, scaled, "the 144-dpi window")

    # Without a display the window cannot be made: exit code 1.
    bare = {k: v for k, v in wine.env.items() if k != "DISPLAY"}
    try:
        code = subprocess.run([wine.wine, EXE, "--local"], env=bare, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60).returncode
    except subprocess.TimeoutExpired:
        code = None
    check(code == 1, f"without a display the client ends with 1 (got {code})")
    return wine


def close_window(screen, process, what):
    # Alt+F4 takes the default path to WM_DESTROY; the loop ends with 0.
    screen.keys("alt+F4")
    try:
        code = process.wait(20)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, f"closing {what} ends the client with 0 (got {code})")


def join_screen(screen, opened, key):
    s = wait_until("join screen", lambda: (lambda t: t if client_rect(t) else None)(
        screen.shot("join")), 15)
    client = client_rect(s)
    if not check(client is not None, "the join screen fills the client area"):
        return
    at = JoinLayout(client)
    s = drawn_join_shot(screen, "join", at)
    cx, cy = client[0], client[1]
    # Card, dot grid, fields, title, buttons at their places.
    card_inside = s.bbox(PANEL)
    check(card_inside == [at.card[0] + 1, at.card[1] + 1, at.card[2] - 2, at.card[3] - 2],
          f"the card is s(474) x s(408), centred at {at.card[:2]} (panel {card_inside})")
    check(frame_is(s, at.card, BORDER) or s.px((at.card[0] + at.card[2]) // 2, at.card[1]) == BORDER,
          "the card is framed in the border colour")
    dots = [s.px(cx + x, cy + y) for x, y in ((12, 12), (36, 12), (12, 36), (60, 60))]
    gaps = [s.px(cx + x, cy + y) for x, y in ((13, 12), (12, 13), (24, 24))]
    check(all(d == GRID_DOT for d in dots) and all(g == BACKGROUND for g in gaps),
          "the dot grid starts at (12, 12) and repeats every 24 pixels")
    title = s.bbox(ACCENT, (at.title[0] - 4, at.title[1] - 4, at.title[2] + 4, at.title[3] + 4))
    check(title is not None and title[0] >= at.title[0] and title[1] >= at.title[1]
          and title[3] < at.title[3] and title[2] - title[0] > 60,
          f"the title is drawn inside its rectangle {at.title} ({title})")
    check(frame_is(s, at.name_box, ACCENT) and s.px(at.x + 10, at.name_box[3] - 1) == ACCENT2,
          "the focused name field's box is framed cyan with the magenta underline")
    check(s.count(ACCENT, at.name_label, tol=40) > 20, "the focused name field's label is cyan")
    check(frame_is(s, at.key_box, BORDER) and s.count(MUTED, at.key_label, tol=40) > 20,
          "the key field shows no focus")
    j = at.join
    check(s.px(j[0] + 12, j[1] + 8) == ACCENT and s.px(j[2] - 1, j[3] - 1) == PANEL
          and s.px(j[0], j[1]) == PANEL,
          "\"Join room\" is an accent plate with its two corners cut")
    a = at.admin
    check(s.px(a[0] + 12, a[1] + 8) == FIELD and s.px((a[0] + a[2]) // 2, a[1]) == BORDER,
          "\"Room admin\" is an idle plate with the border outline")
    check(s.count(MUTED, at.status, tol=8) > 20 and at.danger_span(s) == 0,
          "the hint is shown in muted text")

    # Hovering "Room admin" lights it; leaving it puts it back.
    screen.xdotool("mousemove", str((a[0] + a[2]) // 2), str(a[3] - 6))
    check(bool(wait_until("hover", lambda: screen.shot("join-hover").px(a[0] + 12, a[1] + 8)
                          == HOVER_FILL, 10)), "the hovered \"Room admin\" plate lights up")
    screen.xdotool("mousemove", str(cx + 5), str(cy + 5))
    check(bool(wait_until("unhover", lambda: screen.shot("join-unhover").px(a[0] + 12, a[1] + 8)
                          == FIELD, 10)), "the mouse leaving \"Room admin\" puts its plate back")

    # F11 and Escape on the join screen change nothing.
    placed = screen.geometry()
    screen.keys("F11", "Escape")
    time.sleep(0.8)
    check(screen.geometry() == placed and client_rect(screen.shot("join-f11")) == client,
          "F11 and Escape on the join screen change nothing")

    # The validation messages: the key's first, then the name's.
    screen.keys("Return")
    s = wait_until("paste message", lambda: (lambda t: t if at.danger_span(t) else None)(
        screen.shot("join-empty")), 10)
    span_paste = at.danger_span(s) if s else 0
    check(span_paste > 0, "Enter on empty fields shows a status in the danger colour")
    screen.keys("Tab")
    screen.paste_text(secrets.token_hex(16))
    screen.keys("Return")
    s = wait_until("name message", lambda: (lambda t: t if 0 < at.danger_span(t) < span_paste * 0.9
                                            else None)(screen.shot("join-noname")), 10)
    span_name = at.danger_span(s) if s else 0
    check(0 < span_name < span_paste * 0.9,
          "a key of the right shape without a name asks for a short display name")

    # A key of the right shape that opens no room: refused by the server,
    # back on the join screen with the focus in the key field.
    screen.keys("shift+Tab")
    screen.type_text("Ada")
    screen.keys("Return")

    def refused():
        t = screen.shot("join-invalid")
        span = at.danger_span(t)
        return t if span > 0 and span not in (span_paste, span_name) and client_rect(t) else None
    s = wait_until("invalid key", refused, 30)
    check(s is not None, "a key that opens no room returns to the join screen with the refusal")
    if s is not None:
        check(frame_is(s, at.key_box, ACCENT) and s.count(ACCENT, at.key_label, tol=40) > 20,
              "after the call the focus is in the key field")

    # The real key, pasted over the wrong one.
    screen.clear_field()
    screen.paste_text(key)
    screen.keys("Return")
    call_screen(screen, client, opened, key)


def call_screen(screen, client, opened, key):
    def connected():
        t = screen.shot("call")
        bar = control_bar(t, client)
        if bar is None:
            return None
        return t if t.bbox(ONLINE, (client[0], bar[1], bar[0], bar[3] + 60)) else None
    s = wait_until("connected", connected, 30)
    if not check(s is not None, "the call screen shows the control bar and the connected dot"):
        return
    bar = control_bar(s, client)
    check(bool(wait_until("alone", lambda: participants_shown(screen.shot("call-one"), client, bar)
                          == "1", 10)), "the status pill counts \"1 of 4\"")

    # A Linux probe joins: its moving test pattern in a tile, "2 of 4".
    cx, cy, w, h = client
    tiles = (cx + 20, bar[3] + 40, cx + w - 20, cy + h - 20)

    def probe_moving():
        a = screen.shot("call-probe")
        time.sleep(0.3)
        b = screen.shot("call-probe-next")
        return b.changed(a, tiles) > 200 and participants_shown(b, client, bar) == "2"
    seen = False
    for _ in range(2):  # a probe sends for three seconds; a busy machine gets a second chance
        probe = start("probe", [linux_exe(), "--probe", str(PORT)],
                      env=dict(screen.env, ORVALEN_KEY=key), stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL)
        seen = bool(wait_until("probe", probe_moving, 10))
        if seen:
            break
        probe.wait(30)
    check(seen, "the probe's moving pictures show in its tile and the pill counts \"2 of 4\"")

    # The "Fit" button has the focus since the join. Enter on it runs no
    # command (the dialog keyboard's default id), also held down; Space
    # clicks it once on release: "Fill", and a second Space "Fit" again.
    fit = (bar[0] + 8 + 116 + 6 + 128 + 6, bar[1] + 8, bar[0] + 8 + 116 + 6 + 128 + 6 + 105,
           bar[1] + 48)
    before = screen.shot("call-fit")
    screen.keys("Return")
    screen.xdotool("keydown", "Return")
    time.sleep(1.0)
    screen.xdotool("keyup", "Return")
    time.sleep(0.8)
    check(screen.shot("call-fit-enter").changed(before, fit) == 0,
          "Enter, also held, on the focused \"Fit\" button changes nothing")
    screen.keys("space")
    filled = wait_until("fill", lambda: (lambda t: t if t.changed(before, fit) > 20 else None)(
        screen.shot("call-fill")), 10)
    check(filled is not None, "Space on the focused button switches it to \"Fill\"")
    screen.keys("space")
    check(bool(wait_until("fit again", lambda: screen.shot("call-fit-again").changed(before, fit)
                          == 0, 10)), "a second Space switches it back to \"Fit\"")

    # Ctrl+D and Ctrl+E after the welcome: notices under the bar, the
    # microphone button active; without a camera (Wine has none) the camera
    # switches itself off again.
    centre = (bar[0] + bar[2]) // 2
    notice = (centre - 215, bar[3] + 2, centre + 215, bar[3] + 75)
    mic_button = (bar[0] + 8, bar[1] + 8, bar[0] + 8 + 116, bar[1] + 48)
    camera_button = (bar[0] + 130, bar[1] + 8, bar[0] + 130 + 128, bar[1] + 48)

    def notice_pixels(t):
        return t.count(ACCENT, notice, tol=10)

    def active(t, rect):
        return t.count(ACCENT, rect) > (rect[2] - rect[0]) * (rect[3] - rect[1]) // 3

    wait_until("notice cleared", lambda: notice_pixels(screen.shot("call-quiet")) == 0, 8)
    screen.keys("ctrl+d")
    check(bool(wait_until("mic notice", lambda: notice_pixels(screen.shot("call-mic")) > 0, 10)),
          "Ctrl+D shows a notice")
    check(bool(wait_until("mic on", lambda: active(screen.shot("call-mic"), mic_button), 10)),
          "Ctrl+D turns the microphone button active")
    # Held down, Ctrl+D toggles once, however long the auto-repeat runs.
    screen.xdotool("keydown", "ctrl+d")
    time.sleep(1.3)
    screen.xdotool("keyup", "ctrl+d")
    readings = []

    def settled():
        readings.append(active(screen.shot("call-mic-held"), mic_button))
        return len(readings) >= 2 and readings[-1] == readings[-2]
    wait_until("settled", settled, 10)
    check(readings[-1] is False, "holding Ctrl+D toggles the microphone once (off again)")
    screen.keys("ctrl+e")
    check(bool(wait_until("camera notice", lambda: notice_pixels(screen.shot("call-cam")) > 0, 10)),
          "Ctrl+E shows a notice")
    check(bool(wait_until("camera idle", lambda: not active(screen.shot("call-cam-later"),
                                                            camera_button), 8)),
          "without a camera the camera button falls back to idle")

    # Escape outside full screen changes nothing; F11 covers the monitor;
    # Escape returns to the exact earlier rectangle.
    # Moved by its title bar first, so "the earlier rectangle" is not the
    # one full screen starts from.
    x, y, w, h = screen.geometry()
    screen.drag((x + 300, y + 10), (x + 300 + 117, y + 10 + 61))
    windowed = wait_until("moved", lambda: (lambda g: g if g == (x + 117, y + 61, w, h) else None)(
        screen.geometry()), 10)
    check(windowed is not None, f"the window moves by its title bar ({screen.geometry()})")
    windowed = screen.geometry()
    client = (client[0] + windowed[0] - x, client[1] + windowed[1] - y, client[2], client[3])
    screen.keys("Escape")
    time.sleep(0.8)
    check(screen.geometry() == windowed, "Escape on a windowed call screen changes nothing")
    screen.keys("F11")
    full = wait_until("full", lambda: screen.geometry() == (0, 0) + SCREEN, 10)
    check(bool(full), f"F11 covers the monitor (windowed at {windowed}, now {screen.geometry()})")
    full_client = (0, 0) + SCREEN
    s = wait_until("full bar", lambda: (lambda t: t if control_bar(t, full_client) else None)(
        screen.shot("call-fullscreen")), 10)
    check(s is not None, "in full screen the call screen fills the monitor without frame")
    screen.keys("Escape")
    check(bool(wait_until("restored", lambda: screen.geometry() == windowed, 10)),
          f"Escape returns the window to its earlier rectangle ({screen.geometry()})")

    # A maximised window (double click on its title bar) is maximised again
    # after full screen.
    x, y, w, h = windowed
    screen.xdotool("mousemove", str(x + 300), str(y + 10), "click", "--repeat", "2",
                   "--delay", "80", "1")
    maximised = wait_until("maximised", lambda: (lambda g: g if g[2] > w else None)(
        screen.geometry()), 10)
    if check(maximised is not None, f"a double click on the title bar maximises ({maximised})"):
        screen.keys("F11")
        check(bool(wait_until("full", lambda: screen.geometry() == (0, 0) + SCREEN, 10)),
              "F11 on the maximised window covers the monitor")
        screen.keys("F11")
        check(bool(wait_until("maximised again", lambda: screen.geometry() == maximised, 10)),
              f"F11 again: maximised again ({screen.geometry()})")
        screen.xdotool("mousemove", str(maximised[0] + 300), str(maximised[1] + 10), "click",
                       "--repeat", "2", "--delay", "80", "1")
        check(bool(wait_until("restored", lambda: screen.geometry() == windowed, 10)),
              f"restored, the window has its earlier rectangle ({screen.geometry()})")

    # Leave with the mouse while in full screen: the window comes back first.
    screen.keys("F11")
    wait_until("full again", lambda: screen.geometry() == (0, 0) + SCREEN, 10)
    s = wait_until("full bar again", lambda: (lambda t: t if control_bar(t, full_client) else None)(
        screen.shot("call-fullscreen-leave")), 10)
    fbar = control_bar(s, full_client) if s else None
    if check(fbar is not None, "full screen again before leaving"):
        screen.click(fbar[0] + 8 + 116 + 6 + 128 + 6 + 105 + 6 + 143 + 6 + 47, fbar[1] + 28)
    at = JoinLayout(client)

    def ended():
        t = screen.shot("join-ended")
        return t if client_rect(t) == client and at.danger_span(t) > 0 else None
    s = wait_until("ended", ended, 15)
    check(s is not None and screen.geometry() == windowed,
          f"Leave returns to the join screen in the earlier rectangle ({screen.geometry()})")
    if s is not None:
        check(frame_is(s, at.key_box, ACCENT), "after Leave the focus is in the key field")
    after_call(screen, client, windowed, opened)


def after_call(screen, client, windowed, opened):
    at = JoinLayout(client)
    # Tab goes from the key field to "Join room", then "Room admin". Enter
    # there neither submits the form nor opens the browser; Space clicks.
    screen.keys("Tab", "Tab")
    s = wait_until("admin focus", lambda: (lambda t: t if t.px(at.admin[0] + 12, at.admin[1] + 8)
                                           == HOVER_FILL else None)(screen.shot("join-tab")), 10)
    check(s is not None, "Tab twice from the key field puts the focus on \"Room admin\"")
    screen.keys("Return")
    time.sleep(2.0)
    s = screen.shot("join-admin-enter")
    check(not os.path.exists(opened) and client_rect(s) == client and s.bbox(ONLINE) is None,
          "Enter on \"Room admin\" neither opens the browser nor joins")
    screen.keys("space")
    url = wait_until("browser", lambda: os.path.exists(opened) and open(opened).read().strip(), 10)
    check(url == f"http://127.0.0.1:{PORT}/admin", f"Space on \"Room admin\" opened {url!r}")
    if os.path.exists(opened):
        os.remove(opened)
    a = at.admin
    screen.click((a[0] + a[2]) // 2, (a[1] + a[3]) // 2)
    url = wait_until("browser", lambda: os.path.exists(opened) and open(opened).read().strip(), 10)
    check(url == f"http://127.0.0.1:{PORT}/admin", f"a click on \"Room admin\" opened {url!r}")

    # The window cannot be made smaller than 560 x 515: drag the bottom-right
    # corner of the frame far inwards.
    x, y, w, h = windowed
    screen.drag((x + w - 2, y + h - 2), (x + 100, y + 100))
    small = wait_until("small", lambda: (lambda g: g if g[2:] != (w, h) else None)(
        screen.geometry()), 10)
    check(small is not None and small[2:] == (560, 515),
          f"dragged small, the window stops at its minimum 560 x 515 ({small})")


def high_dpi(screen):
    check(screen.geometry()[2:] == (1380, 960),
          f"at 144 dpi the window's outer size is 1380 x 960 ({screen.geometry()[2:]})")
    s = wait_until("join 144", lambda: (lambda t: t if client_rect(t) else None)(
        screen.shot("join-144dpi")), 15)
    client = client_rect(s) if s else None
    if not check(client is not None, "the 144-dpi join screen fills the client area"):
        return
    at = JoinLayout(client, 144)
    s = drawn_join_shot(screen, "join-144dpi", at)
    card_inside = s.bbox(PANEL)
    check(card_inside == [at.card[0] + 1, at.card[1] + 1, at.card[2] - 2, at.card[3] - 2]
          and at.card[2] - at.card[0] == 711 and at.card[3] - at.card[1] == 612,
          f"the card is 711 x 612 at {at.card[:2]} (panel {card_inside})")
    cx, cy = client[0], client[1]
    check(s.px(cx + 18, cy + 18) == GRID_DOT and s.px(cx + 54, cy + 18) == GRID_DOT,
          "the dot grid starts at s(12) = 18 and repeats every s(24) = 36 pixels")
    check(frame_is(s, at.name_box, ACCENT) and frame_is(s, at.key_box, BORDER),
          "the field boxes are at their 144-dpi places")
    j = at.join
    check(s.px(j[0] + 18, j[1] + 12) == ACCENT and s.px(j[2] - 1, j[3] - 1) == PANEL,
          "\"Join room\" is at its 144-dpi place")
    x, y, w, h = screen.geometry()
    screen.drag((x + w - 2, y + h - 2), (x + 100, y + 100))
    small = wait_until("small", lambda: (lambda g: g if g[2:] != (w, h) else None)(
        screen.geometry()), 10)
    check(small is not None and small[2:] == (840, 773),
          f"at 144 dpi the minimum size is 840 x 773 ({small})")


if __name__ == "__main__":
    sys.exit(in_private_network(__file__, run))
