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


def main():
    sound_a = h.SoundServer()
    sound_b = h.SoundServer()
    server = None
    engines = []
    recorders = []
    try:
        # A's room: its speaker's monitor into its microphone sink.
        r = h.subprocess.run(["pactl", "load-module", "module-loopback", "source=spk.monitor",
                              "sink=mic", "latency_msec=100", "adjust_time=0", "source_dont_move=true",
                              "sink_dont_move=true"], env=sound_a.env, capture_output=True)
        check(r.returncode == 0, "echo path from A's speaker into A's microphone")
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
        begin_a, begin_b = at_a.position(), at_b.position()
        player = h.subprocess.Popen(["paplay", "--device=mic", "--raw", "--format=s16le",
                                     "--rate=%d" % h.RATE, "--channels=1", SPEECH],
                                    env=sound_b.env)
        player.wait(timeout=60)
        time.sleep(0.8)
        end_a, end_b = at_a.position(), at_b.position()
        # From the first sound of B's speech in A's room, 2 s for the stage
        # to find the delay and learn the room.
        first = onset(at_a, begin_a, end_a)
        check(first is not None, "B's speech reaches A's loudspeaker (after %s ms)" %
              ("-" if first is None else first * 1000 // h.RATE))
        learnt = (first if first is not None else 0) + CONVERGENCE_S * h.RATE
        played = rms(at_a, begin_a + learnt, end_a)
        echoed = rms(at_b, begin_b + learnt, end_b)
        check(played > 1000, "B's speech plays in A's room (rms %.0f)" % played)
        attenuation = -db(echoed / played) if played > 0 else 0
        per_second = [rms(at_b, begin_b + i * h.RATE, begin_b + (i + 1) * h.RATE) /
                      max(rms(at_a, begin_a + i * h.RATE, begin_a + (i + 1) * h.RATE), 1.0)
                      for i in range((end_b - begin_b) // h.RATE)]
        print("echo back per second, dB below what A played: " +
              " ".join("%.0f" % -db(x) for x in per_second), flush=True)
        check(attenuation >= 25, "the echo back to B is %.1f dB below what A played" % attenuation)

        # A talks into its own microphone, B is quiet: A's voice reaches B whole.
        time.sleep(1.0)
        begin_b = at_b.position()
        player = h.subprocess.Popen(["paplay", "--device=mic", "--raw", "--format=s16le",
                                     "--rate=%d" % h.RATE, "--channels=1", bursts],
                                    env=sound_a.env)
        player.wait(timeout=30)
        time.sleep(0.8)
        heard = burst_level(at_b, begin_b + h.RATE, at_b.position())
        check(db(heard / AMPLITUDE) >= -3, "A's own bursts reach B at %.1f dB" % db(heard / AMPLITUDE))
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
