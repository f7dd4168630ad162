"""A call between the Windows desktop client under Wine and the Linux call
engine, for the audio test and the latency benchmark. Each side has a sound
server of its own (a private PulseAudio with null sinks "mic" and "spk";
Wine's sound driver finds its server by PULSE_SERVER), so a tone played
into one side's "mic" can only reach the other side's "spk" through the
call. The Linux room server listens on the fixed port 8080 of --local:
run inside in_private_network. The Windows side is the real orvalen.exe
window, joined by typing and its microphone switched with Ctrl+D; the Linux
side is media_call_driver of a Linux build, steered over its standard
input. Everything is stopped by process id in close()."""
import os
import secrets
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "window"))
sys.path.insert(0, os.path.join(HERE, ".."))
import media_harness as media  # noqa: E402
from interop import linux_exe  # noqa: E402
from window_call import (ACCENT, ONLINE, check, failures, make_room, start,  # noqa: E402
                         start_x_server, stop_all, wait_until)
from wine_desktop import Screen, Wine, client_rect, control_bar  # noqa: E402

PORT = 8080  # fixed for --local
SCREEN = (1280, 800)


def linux_driver():
    for preset in ("linux-release", "linux-debug"):
        path = os.path.join(os.environ["ORVALEN_ROOT"], "build", preset, "tests",
                            "media_call_driver")
        if os.access(path, os.X_OK):
            return path
    sys.exit("no Linux media_call_driver (build linux-release or linux-debug first)")


class WineCall:
    """The room, the Windows client in it (microphone off) and the Linux
    engine in it (microphone off). `problem` names what did not come up."""

    def __init__(self, windows_exe, out):
        self.problem = None
        self.work = tempfile.mkdtemp(prefix="orvalen-winecall-")
        os.chmod(self.work, 0o755)
        self.wine = None
        self.linux = None
        self.sounds = []
        os.makedirs(out, exist_ok=True)
        display = start_x_server(SCREEN)
        env = {k: v for k, v in os.environ.items() if not k.startswith("DBUS_")}
        env.update(DISPLAY=":" + display, HOME=self.work)
        self.screen = Screen(env, out)
        build = os.environ["ORVALEN_BUILD"]
        # A prefix (and so a Wine server) per test: the call tests may run
        # side by side.
        self.wine = Wine(os.path.join(build, "wine-call-" + os.path.basename(out)), env)
        self.windows_sound = media.SoundServer()
        self.sounds.append(self.windows_sound)
        self.linux_sound = media.SoundServer()
        self.sounds.append(self.linux_sound)
        self.wine.env["PULSE_SERVER"] = self.windows_sound.env["PULSE_SERVER"]

        password = secrets.token_hex(12)
        site = os.path.join(self.work, "site")
        os.makedirs(site)
        start("server", [linux_exe(), "--server", str(PORT)], cwd=site,
              env=dict(env, ORVALEN_ADMIN=password), stderr=subprocess.DEVNULL)
        if not wait_until("health", lambda: subprocess.run(
                ["curl", "-sf", "-o", "/dev/null", f"http://127.0.0.1:{PORT}/health"]
        ).returncode == 0, 10):
            self.problem = "the Linux room server did not start"
            return
        key = make_room(password, os.path.join(self.work, "jar"), "Wine call")

        log = open(os.path.join(out, "client.log"), "w")
        self.windows = self.wine.start("windows client", [windows_exe, "--local"], log)
        if self.screen.find_window() is None:
            self.problem = "the Windows client's window did not appear"
            return
        shot = wait_until("join screen", lambda: (lambda t: t if client_rect(t) else None)(
            self.screen.shot("call-join")), 15)
        self.client = client_rect(shot) if shot else None
        if self.client is None:
            self.problem = "the Windows client shows no join screen"
            return
        self.screen.type_text("Win")
        self.screen.keys("Tab")
        self.screen.paste_text(key)
        self.screen.keys("Return")

        def connected():
            t = self.screen.shot("call-connected")
            bar = control_bar(t, self.client)
            return bar if bar and t.bbox(ONLINE, (self.client[0], bar[1], bar[0], bar[3] + 60)) \
                else None
        self.bar = wait_until("connected", connected, 30)
        if self.bar is None:
            self.problem = "the Windows client did not connect"
            return

        media.DRIVER = linux_driver()
        self.linux = media.Engine(PORT, "Lin", key, self.linux_sound.env)
        if not self.linux.wait_for("status Connected", timeout=20):
            self.problem = "the Linux engine did not connect"

    def windows_microphone_active(self):
        b = self.bar
        mic = (b[0] + 8, b[1] + 8, b[0] + 8 + 116, b[1] + 48)
        t = self.screen.shot("call-mic")
        return t.count(ACCENT, mic) > (mic[2] - mic[0]) * (mic[3] - mic[1]) // 3

    def switch_windows_microphone(self, on):
        """Ctrl+D in the window; True when the microphone button shows `on`
        (the engine switches it back off when the device cannot open)."""
        self.screen.keys("ctrl+d")
        time.sleep(2.0)  # a capture device under Wine delivers its first block late
        return wait_until("mic", lambda: self.windows_microphone_active() == on, 5) is True

    def close(self):
        if self.linux is not None:
            self.linux.stop()
        stop_all()
        if self.wine is not None:
            self.wine.stop()
        for sound in self.sounds:
            sound.stop()
        subprocess.run(["rm", "-rf", self.work])


def run_in_call(out, body):
    """Brings the call up and runs body(call, record), where record(env)
    starts a Recorder of the speaker of the sound server of `env`; stops
    the recorders and the call after. Returns 1 when a check failed, else
    0."""
    call = WineCall(os.environ["ORVALEN_EXE"], out)
    recorders = []

    def record(env):
        recorders.append(media.Recorder(env))
        return recorders[-1]
    try:
        if check(call.problem is None, f"both clients are in the call ({call.problem})"):
            body(call, record)
    finally:
        for r in recorders:
            r.stop()
        call.close()
    return 1 if failures else 0
