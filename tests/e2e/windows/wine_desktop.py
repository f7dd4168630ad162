"""What the tests of the Windows desktop client under Wine share: an X
server of their own, a private Wine prefix whose font names and browser
hand-off are fixed through its registry, the screen with keys, mouse and
screenshots, and where the window's client area and control bar are."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ["ORVALEN_ROOT"], "tests", "e2e", "window"))
from window_call import BACKGROUND, PANEL, Shot, paste_into_window, start, wait_until  # noqa: E402

FONT_REPLACEMENTS = {"Segoe UI": "Liberation Sans", "Bahnschrift": "Liberation Sans Narrow",
                     "Consolas": "Liberation Mono"}


class Wine:
    """A private Wine prefix for this test: registry changes stay in it."""

    def __init__(self, prefix, display_env):
        self.env = dict(display_env, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d")
        self.wine = shutil.which("wine64") or shutil.which("wine")
        shutil.rmtree(prefix, ignore_errors=True)
        self.run("wineboot", "--init")
        self.reg_add(r"HKCU\Software\Wine\X11 Driver", "Managed", "REG_SZ", "N")
        self.run("winecfg", "/v", "win10")
        for face, replacement in FONT_REPLACEMENTS.items():
            self.reg_add(r"HKCU\Software\Wine\Fonts\Replacements", face, "REG_SZ", replacement)
        # Wine stays up between the programs of this test.
        subprocess.run(["wineserver", "-p", "120"], env=self.env)

    def run(self, *args):
        subprocess.run([self.wine, *args], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=180)

    def reg_add(self, key, name, kind, value):
        subprocess.run([self.wine, "reg", "add", key, "/v", name, "/t", kind, "/d", str(value),
                        "/f"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120, check=True)

    def start(self, name, args, log):
        return start(name, [self.wine, *args], env=self.env, stdout=log, stderr=log)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env)


class Screen:
    """Screenshots, keys and the mouse on one X display, and the client's
    window found by its title."""

    def __init__(self, env, out):
        self.env = env
        self.out = out
        self.window = None

    def shot(self, name):
        return Shot(os.path.join(self.out, name + ".png"), self.env)

    def xdotool(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env=self.env, check=check, capture_output=True,
                              text=True, timeout=20).stdout

    def keys(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)

    def type_text(self, text):
        self.xdotool("type", "--delay", "40", text)

    def paste_text(self, text):
        paste_into_window(self.env, text)
        time.sleep(0.3)  # Wine fetches the X selection for the paste

    # Wine's EDIT has no Ctrl+A: select from the end to the start.
    def clear_field(self):
        self.keys("End", "shift+Home", "Delete")

    def find_window(self):
        def found():
            ids = self.xdotool("search", "--onlyvisible", "--name", "^Orvalen$",
                               check=False).split()
            return ids[0] if ids else None
        self.window = wait_until("window", found, 60)
        return self.window

    def geometry(self):
        out = self.xdotool("getwindowgeometry", "--shell", self.window, check=False)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return tuple(int(values.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def click(self, x, y):
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    def drag(self, start_xy, end_xy):
        self.xdotool("mousemove", str(start_xy[0]), str(start_xy[1]), "mousedown", "1")
        time.sleep(0.3)
        self.xdotool("mousemove", str((start_xy[0] + end_xy[0]) // 2),
                     str((start_xy[1] + end_xy[1]) // 2))
        time.sleep(0.3)
        self.xdotool("mousemove", str(end_xy[0]), str(end_xy[1]))
        time.sleep(0.3)
        self.xdotool("mouseup", "1")


def client_rect(s):
    """The client area on the screen: every paint fills it with the
    background colour first (left, top, width, height)."""
    box = s.bbox(BACKGROUND)
    if box is None:
        return None
    return box[0], box[1], box[2] - box[0] + 1, box[3] - box[1] + 1


def control_bar(s, client):
    """The control bar's rectangle when it is where it belongs: s(13) below
    the client's top, centred, 626 wide (the wide set at 96 dpi)."""
    cx, cy, w, _ = client
    left = cx + (w - 626) // 2
    bar = (left, cy + 13, left + 626, cy + 69)
    inside = s.bbox(PANEL, (bar[0], bar[1] + 26, bar[2], bar[1] + 30))  # below the brackets
    return bar if inside and inside[0] == bar[0] + 1 and inside[2] == bar[2] - 2 else None
