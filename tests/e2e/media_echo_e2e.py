#!/usr/bin/python3
"""Echo end to end: engines A and B in one room, each with a sound server of
its own. In A's, a loopback carries A's speaker back into A's microphone
with 100 ms of latency, as a laptop's loudspeaker reaches its microphone.
Recorded speech from B's microphone comes out of A's speaker and would go
back to B through A's open microphone at the level A played it; the
microphone stage must take it at least 25 dB down from 2 s after it first
sounds in A's room, while tone bursts into A's own microphone still reach B
at full level. Bursts rather than a steady tone: a steady tone is what the
noise suppressor is there to remove."""
import array
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media_harness as h  # noqa: E402

failures = []
BURST_MS = 200
AMPLITUDE = 16384  # the bursts' peak, half of full scale
CONVERGENCE_S = 2  # the stage's time to learn the echo path, not measured
ONSET_RMS = 300    # a 40 ms window of speech, not silence
# Recorded speech the build made for the stage's unit tests.
SPEECH = os.path.join(h.BUILD, "tests", "voice", "far.raw")


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def write_bursts(path, seconds):
    """1 kHz bursts of 200 ms with 200 ms pauses, 16 kHz mono S16LE."""
    samples = array.array("h")
    for i in range(int(seconds * h.RATE)):
        on = (i * 1000 // h.RATE) // BURST_MS % 2 == 0
        samples.append(int(AMPLITUDE * math.sin(2 * math.pi * 1000 * i / h.RATE)) if on else 0)
    with open(path, "wb") as f:
        samples.tofile(f)


def burst_level(recorder, begin, end):
    """The mean 1 kHz amplitude of the loudest half of the 40 ms windows in
    [begin, end): the bursts, whatever their phase against the windows."""
    with recorder.lock:
        samples = recorder.samples[begin:end]
    levels = sorted((h.tone_level(samples, i, 640) for i in range(0, len(samples) - 639, 640)),
                    reverse=True)
    loud = levels[:max(1, len(levels) // 2)]
    return sum(loud) / len(loud)


def rms(recorder, begin, end):
    with recorder.lock:
        samples = recorder.samples[begin:end]
    return math.sqrt(sum(x * x for x in samples) / max(len(samples), 1))


def onset(recorder, begin, end):
    """Samples after `begin` to the first 40 ms window louder than rms
    ONSET_RMS in [begin, end), or None."""
    for i in range(begin, end - 639, 640):
        if rms(recorder, i, i + 640) > ONSET_RMS:
            return i - begin
    return None


def db(ratio):
    return 20 * math.log10(max(ratio, 1e-9))


def add_echo_path(env):
    """In the sound server of `env`: a loopback from the speaker's monitor
    into the microphone sink, 100 ms late. True when it is loaded."""
    r = h.subprocess.run(["pactl", "load-module", "module-loopback", "source=spk.monitor",
                          "sink=mic", "latency_msec=100", "adjust_time=0", "source_dont_move=true",
                          "sink_dont_move=true"], env=env, capture_output=True)
    return r.returncode == 0


def echo_back(at_a, at_b, speak):
    """B talks (`speak` starts the player into B's microphone and returns
    it); its speech plays in A's room and comes back to B as echo. Returns
    the ms from the start to the first sound of it in A's room (None when
    none came), the rms A played from 2 s after that (the stage finds the
    delay and learns the room), the echo's attenuation below it in dB over
    that stretch, and the attenuation of every second."""
    begin_a, begin_b = at_a.position(), at_b.position()
    speak().wait(timeout=60)
    time.sleep(0.8)
    end_a, end_b = at_a.position(), at_b.position()
    first = onset(at_a, begin_a, end_a)
    learnt = (first if first is not None else 0) + CONVERGENCE_S * h.RATE
    played = rms(at_a, begin_a + learnt, end_a)
    echoed = rms(at_b, begin_b + learnt, end_b)
    attenuation = -db(echoed / played) if played > 0 else 0
    per_second = [-db(rms(at_b, begin_b + i * h.RATE, begin_b + (i + 1) * h.RATE) /
                      max(rms(at_a, begin_a + i * h.RATE, begin_a + (i + 1) * h.RATE), 1.0))
                  for i in range((end_b - begin_b) // h.RATE)]
    return (None if first is None else first * 1000 // h.RATE), played, attenuation, per_second


def own_voice(at_b, speak):
    """A talks (`speak` starts the bursts into A's microphone and returns
    the player), B is quiet: the level of A's bursts at B, dB of their
    amplitude."""
    begin_b = at_b.position()
    speak().wait(timeout=30)
    time.sleep(0.8)
    return db(burst_level(at_b, begin_b + h.RATE, at_b.position()) / AMPLITUDE)


def check_echo(check, at_a, at_b, speak_b, speak_a):
    """The echo test's checks with `check`: B's speech (speak_b) cancelled
    at least 25 dB once learnt, A's bursts (speak_a) reach B at -3 dB or
    more."""
    first, played, attenuation, per_second = echo_back(at_a, at_b, speak_b)
    check(first is not None, "B's speech reaches A's loudspeaker (after %s ms)" %
          ("-" if first is None else first))
    check(played > 1000, "B's speech plays in A's room (rms %.0f)" % played)
    print("echo back per second, dB below what A played: " +
          " ".join("%.0f" % x for x in per_second), flush=True)
    check(attenuation >= 25, "the echo back to B is %.1f dB below what A played" % attenuation)

    # A talks into its own microphone, B is quiet: A's voice reaches B whole.
    time.sleep(1.0)
    heard = own_voice(at_b, speak_a)
    check(heard >= -3, "A's own bursts reach B at %.1f dB" % heard)


def main():
    sound_a = h.SoundServer()
    sound_b = h.SoundServer()
    server = None
    engines = []
    recorders = []
    try:
        # A's room: its speaker's monitor into its microphone sink.
        check(add_echo_path(sound_a.env), "echo path from A's speaker into A's microphone")
        bursts = os.path.join(sound_a.folder, "bursts.raw")
        write_bursts(bursts, 10.0)

        server = h.RoomServer(sound_a.folder)
        key = server.create_room("Echo check")
        a = h.Engine(server.port, "Alice", key, sound_a.env)
        engines.append(a)
        check(a.wait_for("status Connected"), "A joins the room")
        b = h.Engine(server.port, "Bob", key, sound_b.env)
        engines.append(b)
        check(b.wait_for("status Connected"), "B joins the room")
        for e in (a, b):
            e.send("mic 1")
            check(e.wait_for("mic 1"), "%s's microphone on" % e.name)
        at_a = h.Recorder(sound_a.env)   # what A's loudspeaker plays
        at_b = h.Recorder(sound_b.env)   # what B hears back
        recorders += [at_a, at_b]
        time.sleep(1.0)

        # B talks: its speech plays in A's room and comes back to B as echo.
        check_echo(check, at_a, at_b, lambda: sound_b.play_into_mic(SPEECH),
                   lambda: sound_a.play_into_mic(bursts))
    finally:
        for e in engines:
            e.stop()
        for rec in recorders:
            rec.stop()
        if server:
            server.stop()
        sound_a.stop()
        sound_b.stop()
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
