#!/usr/bin/python3
"""Audio end to end: two call engines in one room through the real room
server and a real sound server. A 1 kHz tone played into "mic" is captured by
A (microphone on) and comes out of B's playback device into "spk"; with A's
microphone off it no longer does; with no sound server the microphone cannot
be opened, the engine posts the microphone-unavailable text and turns the
switch back off."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_harness as h  # noqa: E402

MIC_TEXT = "status Microphone unavailable. Check privacy settings."
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def tone_heard(sound, recorder, seconds=1.0):
    """Plays the 1 s tone into "mic"; returns the 40 ms windows of tone in "spk"."""
    begin = recorder.position()
    sound.play_into_mic(sound.tone).wait(timeout=20)
    time.sleep(0.6)  # what is still on its way through both engines and the server
    return recorder.tone_windows(begin, recorder.position())


def main():
    sound = h.SoundServer()
    server = None
    engines = []
    recorder = None
    try:
        server = h.RoomServer(sound.folder)
        key = server.create_room("Media check")
        check(h.join(server.port, key, "Alice", sound.env, engines), "A joins the room")
        check(h.join(server.port, key, "Bob", sound.env, engines), "B joins the room")
        a, b = engines
        recorder = h.Recorder(sound.env)
        time.sleep(0.5)

        silent = tone_heard(sound, recorder)
        check(silent == 0, "microphones off: no tone in the speaker (%d windows)" % silent)

        a.send("mic 1")
        check(a.wait_for("mic 1"), "A's microphone on")
        time.sleep(0.5)
        heard = tone_heard(sound, recorder)
        # The tone lasts 25 windows of 40 ms; allow for edges and a slow start.
        check(15 <= heard <= 30, "A's tone comes out of B's playback (%d windows)" % heard)

        a.send("mic 0")
        check(a.wait_for("mic 0"), "A's microphone off")
        time.sleep(0.5)
        after = tone_heard(sound, recorder)
        check(after == 0, "microphone off stops it (%d windows)" % after)
        check(not any(l.startswith("status Speaker") for l in b.seen), "B had a speaker")

        for e in engines:
            e.stop()
        engines = []

        # No sound server: the open fails, the text is posted, the switch flips back.
        nowhere = dict(sound.env, PULSE_SERVER="unix:%s/no-server-here" % sound.folder)
        c = h.Engine(server.port, "Carol", key, nowhere)
        engines.append(c)
        check(c.wait_for("status Connected"), "C joins without a sound server")
        check(c.seen.count("mic 0") == 1, "C starts with the microphone off")
        c.send("mic 1")
        check(c.wait_for(MIC_TEXT), "C is told the microphone is unavailable")
        check(c.wait_for("mic 0"), "C's microphone switch is turned back off")
    finally:
        for e in engines:
            e.stop()
        if recorder:
            recorder.stop()
        if server:
            server.stop()
        sound.stop()
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
