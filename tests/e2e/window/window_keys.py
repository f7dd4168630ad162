#!/usr/bin/python3
"""The keyboard of the GTK window as the Win32 dialog keyboard behaves, under
Xvfb with a window manager, against a real room server, in a private network
namespace (the local client's port is fixed), every process started here and
stopped by process id:

- Enter while GTK's own input method composes (Ctrl+Shift+U, hex digits, the
  committing Enter) goes to the input method, not to the join form; the next
  Enter submits;
- Enter on the focused "Fit" button after joining, tapped or held, changes
  nothing; Space clicks it once on release;
- full screen left through the window manager: the button's caption is back
  and one F11 enters full screen again;
- after Leave the key field has the focus with the caret after the key and
  nothing selected: a typed space (whitespace is allowed) and Enter join
  again, where a selected key would have been replaced.
"""
import os
import subprocess
import sys
import shutil
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # the shared modules are imported from the source tree
sys.path.insert(0, HERE)
import window_call as wc  # noqa: E402  (desktop, server, room, screenshots, checks)

FIT_X = 8 + 116 + 6 + 128 + 6  # the fit button's left in the bar (wide set, 96 dpi)
FULL_X = FIT_X + 105 + 6       # the full-screen button's
LEAVE_X = FULL_X + 143 + 6     # the leave button's
SCREEN = (0, 0, 1280, 800)


def scenario(work):
    env = wc.start_desktop(work, GTK_A11Y="none", NO_AT_BRIDGE="1", GTK_IM_MODULE="simple")
    wc.start_sound(work, env)
    key = wc.start_room(work, env)
    if key is None:
        return
    os.makedirs(wc.OUT, exist_ok=True)
    log = open(os.path.join(wc.OUT, "client-keys.log"), "w")
    client = wc.start("client", [wc.EXE, "--local"], env=dict(env, ASAN_OPTIONS="detect_leaks=0"),
                      stdout=log, stderr=log)
    window = wc.wait_until("window", lambda: wc.find_window(env), 30)
    if not wc.check(window is not None, "the window appears"):
        return
    subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env)

    def shot(name):
        return wc.Shot(os.path.join(wc.OUT, "keys-" + name + ".png"), env)

    def key_press(*keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=env, check=True)

    def hold(key_name, seconds):
        subprocess.run(["xdotool", "keydown", key_name], env=env, check=True)
        time.sleep(seconds)  # the X server's auto-repeat sends more key-downs
        subprocess.run(["xdotool", "keyup", key_name], env=env, check=True)

    def geometry():
        return wc.window_geometry(env, window)

    def card_of(s):
        box = s.bbox(wc.PANEL)
        if box is None or abs(box[2] + 3 - box[0] - wc.CARD_W) > 2:
            return None
        return box[0] - 1, box[1] - 1

    def danger(s, card):
        x = card[0] + 32
        return s.bbox(wc.DANGER, (x, card[1] + 348, x + 410, card[1] + 384), tol=8) is not None

    def bar_of(s):
        box = s.bbox(wc.PANEL, (0, 0, s.w, s.h // 3))
        if box is None or abs((box[2] + 3 - box[0]) - wc.BAR_W) > 3:
            return None
        return box[0] - 1, box[1] - 1

    def button(bar, x, width):
        return (bar[0] + x, bar[1] + 8, bar[0] + x + width, bar[1] + 48)

    def join_screen(name):
        t = shot(name)
        c = card_of(t)
        return (t, c) if c else None

    got = wc.wait_until("join", lambda: join_screen("join"), 10)
    if not wc.check(got is not None, "join screen"):
        return
    s, card = got

    # Input method: U+4E2D typed through GTK's simple input method into the
    # name field. Its committing Enter must not reach the join form.
    key_press("ctrl+shift+u")
    subprocess.run(["xdotool", "type", "--delay", "60", "4e2d"], env=env, check=True)
    key_press("Return")
    time.sleep(1.0)  # a submit would have posted its message by now
    wc.check(not danger(shot("ime-commit"), card),
             "the Enter that commits a composition goes to the input method")
    key_press("Return")
    wc.check(bool(wc.wait_until("submitted", lambda: danger(shot("ime-submit"), card), 5)),
             "the next Enter submits the join form (the key's message)")

    key_press("Tab")
    wc.paste_into_window(env, key)
    key_press("Return")
    joined_by_key = time.monotonic()
    got = wc.wait_until("call", lambda: (lambda t: (t, bar_of(t)) if bar_of(t) else None)(
        shot("call")), 15)
    if not wc.check(got is not None, "the name from the input method joins the call"):
        return
    s, bar = got
    fit = button(bar, FIT_X, 105)
    subprocess.run(["xdotool", "mousemove", "5", "790"], env=env)  # nothing hovered
    # A key that moves the focus (the Tab, or the Enter when the call screen
    # gives Fit the focus before the key is let go) makes the toolkit show
    # focus rectangles for 3 s, Fit's too: the reference is taken after.
    time.sleep(max(0.0, joined_by_key + 3.5 - time.monotonic()))
    # The reference look of Fit: once two shots in a row agree (on a loaded
    # machine the hover's end or the welcome may still be repainting it).
    previous = shot("fit-before")

    def steady():
        nonlocal previous
        time.sleep(0.3)
        now = shot("fit-before")
        same = now.changed(previous, fit) == 0
        previous = now
        return now if same else None
    before = wc.wait_until("Fit steady", steady, 10) or previous

    # "Fit" has the focus after joining: Enter, tapped and held, runs nothing.
    key_press("Return")
    time.sleep(0.8)
    wc.check(shot("fit-enter").changed(before, fit) == 0, "Enter on the focused Fit button keeps Fit")
    hold("Return", 1.2)
    time.sleep(0.8)
    wc.check(shot("fit-enter-held").changed(before, fit) == 0,
             "Enter held on the focused Fit button keeps Fit")
    # Space clicks once, on release, however long it is held.
    hold("space", 1.2)
    time.sleep(0.8)
    once = shot("fit-space")
    wc.check(once.changed(before, fit) > 0, "Space on the focused Fit button switches it to Fill")
    key_press("space")
    time.sleep(0.8)
    wc.check(shot("fit-space-again").changed(before, fit) == 0,
             "a second Space switches it back: the held Space clicked once")

    # Full screen left through the window manager.
    windowed = geometry()
    caption_windowed = shot("windowed")
    key_press("F11")
    wc.check(bool(wc.wait_until("full", lambda: geometry() == SCREEN, 5)), "F11 covers the screen")
    subprocess.run(["wmctrl", "-i", "-r", window, "-b", "remove,fullscreen"], env=env)
    back = wc.wait_until("left", lambda: geometry() == windowed, 5)
    wc.check(bool(back), f"the window manager leaves full screen ({geometry()})")

    def caption_back():
        t = shot("left-by-wm")
        b = bar_of(t)
        return b is not None and t.changed(caption_windowed, button(b, FULL_X, 143)) == 0
    wc.check(bool(wc.wait_until("caption", caption_back, 5)),
             "the full-screen button reads \"Full screen\" again")
    key_press("F11")
    wc.check(bool(wc.wait_until("full again", lambda: geometry() == SCREEN, 5)),
             "one F11 enters full screen again")
    key_press("Escape")
    wc.check(bool(wc.wait_until("windowed", lambda: geometry() == windowed, 5)),
             "Escape leaves it")

    # Leave; then a space after the key and Enter join again.
    s = wc.wait_until("bar", lambda: (lambda t: t if bar_of(t) else None)(shot("before-leave")), 5)
    bar = bar_of(s) if s else bar
    subprocess.run(["xdotool", "mousemove", str(bar[0] + LEAVE_X + 47), str(bar[1] + 28),
                    "click", "1"], env=env, check=True)
    got = wc.wait_until("ended", lambda: join_screen("ended"), 10)
    if not wc.check(got is not None, "Leave returns to the join screen"):
        return
    subprocess.run(["xdotool", "mousemove", "5", "790"], env=env)
    key_press("space")
    key_press("Return")
    again = wc.wait_until("again", lambda: bar_of(shot("joined-again")) is not None, 15)
    wc.check(bool(again), "the key field kept its key with the caret at its end")
    wc.close_window(env, window, client, "the window")


def run():
    work = tempfile.mkdtemp(prefix="orvalen-window-keys-")
    os.chmod(work, 0o755)
    try:
        scenario(work)
    finally:
        wc.stop_all()
        wc.stop_sound(work)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if wc.failures else 0


if __name__ == "__main__":
    sys.exit(wc.in_private_network(os.path.abspath(__file__), run))
