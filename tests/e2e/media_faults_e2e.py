#!/usr/bin/python3
"""Sound-service faults in a call, with the real room server and the real
call engine (media_call_driver):

1. A sound service that accepts and never answers (PULSE_SERVER at a socket
   of this test that never replies): a sender keeps sending audio and
   pictures, visitors come and go; the listening engine, whose speaker
   cannot open, still shows every name and the newest picture, says
   "Speaker unavailable" once, stays connected, and leaves at once.
2. A private PulseAudio killed and restarted mid-call: the talking engine's
   microphone switches off with the microphone-unavailable text, and after
   the restart the listening engine's speaker plays again (switching the
   microphone back on carries the tone through)."""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "client"))
import media_harness as h  # noqa: E402
from harness import Sender, check, finish, ws_connect, ws_send  # noqa: E402

MIC_TEXT = "status Microphone unavailable. Check privacy settings."
SPEAKER_TEXT = "status Speaker unavailable"


class HungSoundService:
    """A unix socket that accepts every connection and never answers."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "hung")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(64)
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return

    def close(self):
        self.listener.close()
        for s in self.held:
            s.close()


def wait_line(engine, predicate, timeout):
    """Waits for a line that satisfies `predicate`; returns it or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for line in engine.seen:
            if predicate(line):
                return line
        engine.wait_for(None, timeout=0.1)
    return None


def picture_near(engine, level, timeout):
    def near(line):
        parts = line.split()
        return len(parts) == 3 and parts[0] == "picture" and abs(int(parts[2]) - level) <= 3
    return wait_line(engine, near, timeout) is not None


def hung_sound_service(server, key, folder):
    hung = HungSoundService(folder)
    env = dict(os.environ, PULSE_SERVER="unix:" + hung.path)
    listener = sender = None
    try:
        listener = h.Engine(server.port, "Listener", key, env)
        check(listener.wait_for("status Connected"), "hung: the listener joins")
        sender = Sender(server.port, key, "Sender")
        sender.set_level(40)
        check(picture_near(listener, 40, 10), "hung: the first picture is shown")
        # Visitors come and go while audio keeps arriving for a speaker that
        # cannot open: each name must be shown within a few seconds.
        shown_late = []
        for i in range(1, 9):
            status, visitor = ws_connect(server.port, key)
            ws_send(visitor, b"N" + ("Visitor-%d" % i).encode())
            if wait_line(listener, lambda l, i=i: l.startswith("names ") and
                         ("Visitor-%d" % i) in l, 5) is None:
                shown_late.append(i)
            visitor.close()
        check(not shown_late, "hung: every visitor's name is shown (late: %s)" % shown_late)
        # Each open gives up after its limit; the retries back off, and the
        # speaker thread is kept busy with them for the rest of the call.
        check(listener.wait_for(SPEAKER_TEXT, timeout=10), "hung: 'Speaker unavailable' shown")
        listener.wait_for(None, timeout=8)
        sender.set_level(200)
        check(picture_near(listener, 200, 5), "hung: a new picture is shown")
        check(listener.seen.count(SPEAKER_TEXT) == 1,
              "hung: 'Speaker unavailable' once (%d times)" % listener.seen.count(SPEAKER_TEXT))
        check(not any(l.startswith("status Connection lost") for l in listener.seen),
              "hung: the listener stays connected")
        started = time.monotonic()
        listener.send("leave")
        over = listener.wait_for("over", timeout=15)
        took = time.monotonic() - started
        check(over and took < 2.0, "hung: leave ends the call at once (%.1f s)" % took)
    finally:
        if sender:
            sender.close()
        if listener:
            listener.stop()
        hung.close()


def tone_until_heard(sound, recorder, seconds):
    """Plays the tone into "mic" again and again; True once the speaker carries it."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        begin = recorder.position()
        sound.play_into_mic(sound.tone).wait(timeout=20)
        time.sleep(0.6)
        if recorder.tone_windows(begin, recorder.position()) >= 10:
            return True
    return False


def restarted_sound_service(server, key):
    sound = h.SoundServer()
    engines = []
    recorder = None
    try:
        check(h.join(server.port, key, "Talker", sound.env, engines), "restart: the talker joins")
        check(h.join(server.port, key, "Hearer", sound.env, engines), "restart: the listener joins")
        talker = engines[0]
        recorder = h.Recorder(sound.env)
        talker.send("mic 1")
        check(talker.wait_for("mic 1"), "restart: microphone on")
        time.sleep(0.5)
        check(tone_until_heard(sound, recorder, 10), "restart: the tone is heard")

        recorder.stop()
        recorder = None
        sound.crash()
        check(talker.wait_for(MIC_TEXT, timeout=10),
              "restart: the talker is told the microphone is unavailable")
        check(talker.wait_for("mic 0", timeout=5), "restart: its switch flips back")

        sound.restart()
        recorder = h.Recorder(sound.env)
        talker.send("mic 1")
        check(talker.wait_for("mic 1"), "restart: microphone on again")
        talker.wait_for(None, timeout=1.0)
        check(talker.seen.count(MIC_TEXT) == 1 and talker.seen[-1] != "mic 0",
              "restart: the microphone opens again")
        check(tone_until_heard(sound, recorder, 20),
              "restart: the listener's speaker plays again after the restart")
        check(not any(l.startswith("status Connection lost") for e in engines for l in e.seen),
              "restart: both stay connected")
    finally:
        for e in engines:
            e.stop()
        if recorder:
            recorder.stop()
        sound.stop()


def main():
    folder = tempfile.mkdtemp(prefix="orvalen-faults-")
    server = h.RoomServer(folder)
    try:
        key = server.create_room("Faults")
        hung_sound_service(server, key, folder)
        restarted_sound_service(server, key)
    finally:
        server.stop()
        subprocess.run(["rm", "-rf", folder], check=False)
    finish()


if __name__ == "__main__":
    main()
