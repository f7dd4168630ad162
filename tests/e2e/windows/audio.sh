#!/usr/bin/env bash
# The winmm audio devices of the Windows build under Wine, against a private
# PulseAudio with null sinks (Wine's sound driver finds it by PULSE_SERVER):
# capture delivers the tone played into the microphone sink, playback
# reaches the speaker sink's monitor, a burst of ten blocks plays only the
# six that can wait, played and captured blocks carry times on one steady
# time line (what the echo canceller relies on), and with no sound server
# both opens fail cleanly.
#   audio.sh AUDIO_CHECK_EXE
set -euo pipefail
check=$1
pulse="$ORVALEN_ROOT/tests/e2e/media_pulse.sh"
D=$(mktemp -d /tmp/orvalen-winaudio-XXXXXX)
feeder=""
recorder=""
cleanup() {
  for p in $feeder $recorder; do kill "$p" 2>/dev/null || true; done
  sh "$pulse" stop "$D"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
win() { "$ORVALEN_ROOT/scripts/wine-run" "$check" "$@" 2>/dev/null; }
raw=(--rate=16000 --channels=1 --format=s16le)

sh "$pulse" start "$D"
export PULSE_SERVER="unix:$D/run/native"

# Loud 40 ms blocks (RMS above 1000) in a 16 kHz mono S16LE recording.
loud_blocks() {
  /usr/bin/python3 - "$1" <<'PY'
import array, math, sys
samples = array.array("h", open(sys.argv[1], "rb").read())
blocks = [samples[i:i + 640] for i in range(0, len(samples) - 639, 640)]
print(sum(1 for b in blocks if math.sqrt(sum(x * x for x in b) / 640) > 1000))
PY
}

echo "== capture"
# The tone goes on until the capture is over, however long Wine takes to
# start (a fresh prefix is made by the first Wine program of a run).
(while true; do pacat --device=mic "${raw[@]}" "$D/tone1k.raw"; done) &
feeder=$!
out=$(win capture 3000) || fail "capture device did not open"
echo "$out"
kill "$feeder" 2>/dev/null || true
feeder=""
frames=$(sed -n 's/^captured \([0-9]*\) frames.*/\1/p' <<<"$out")
peak=$(sed -n 's/.*peak rms \([0-9]*\).*/\1/p' <<<"$out")
# 3 s are 75 blocks; Wine's first capture buffer may take over a second.
[ "${frames:-0}" -ge 25 ] || fail "only ${frames:-0} captured frames"
[ "${peak:-0}" -ge 5000 ] || fail "captured audio is not the tone (peak rms ${peak:-0})"

record() {
  parec --device=spk.monitor "${raw[@]}" --raw >"$1" &
  recorder=$!
  sleep 0.3
}
stop_recording() {
  sleep 0.3
  kill "$recorder" 2>/dev/null || true
  wait "$recorder" 2>/dev/null || true
  recorder=""
}

echo "== playback"
record "$D/play.raw"
win play 2000 || fail "playback device did not open"
stop_recording
loud=$(loud_blocks "$D/play.raw")
echo "loud blocks on the speaker: $loud of about 50"
[ "$loud" -ge 30 ] || fail "the played tone did not reach the speaker"

echo "== a burst of ten blocks: six wait, the rest are dropped"
record "$D/burst.raw"
win burst 10 || fail "playback device did not open"
stop_recording
# Milliseconds from the first to the last loud sample of the tone.
ms=$(/usr/bin/python3 - "$D/burst.raw" <<'PY'
import array, sys
samples = array.array("h", open(sys.argv[1], "rb").read())
loud = [i for i, x in enumerate(samples) if abs(x) > 6000]
print((loud[-1] - loud[0]) * 1000 // 16000 if loud else 0)
PY
)
echo "tone on the speaker: $ms ms (six blocks are 240 ms, ten would be 400)"
[ "$ms" -ge 200 ] && [ "$ms" -le 270 ] || fail "burst played $ms ms, not six blocks"

echo "== block times: the played and the captured blocks on one time line"
# The speaker's monitor is the microphone here: the echo path is then the
# sound server's own, exact to the sample, so any change of a click's lag
# is the devices' clocks.
pactl set-default-source spk.monitor
out=$(win clock 8000) || fail "clock: the devices did not open"
pactl set-default-source mic.monitor
grep -v '^clicks' <<<"$out"
/usr/bin/python3 - "$out" <<'PY' || fail "the block times do not keep the echo's lag steady"
import re, sys
out = sys.argv[1]
played, runs, odd, heard = map(int, re.search(
    r"played (\d+) blocks .* in (\d+) runs, captured \d+ blocks \((\d+) steps not whole blocks\), "
    r"(\d+) clicks heard", out).groups())
clicks = [tuple(map(int, c.split(":"))) for c in re.search(r"^clicks \S+ \S+(.*)$", out,
                                                           re.M).group(1).split()]
# A run ends where the device ran dry (a write later than the lead-in
# allows, as on a busy machine): the lag may differ from one run to the
# next, never within one. The devices' clocks keep it still; Wine's own
# feeding thread, stalled by a busy machine, can still shift the sound
# itself once or twice, which no winmm call shows.
steps = sum(1 for (r1, a), (r2, b) in zip(clicks, clicks[1:]) if r1 == r2 and abs(a - b) > 2)
by_run = {}
for run, lag in clicks:
    by_run.setdefault(run, []).append(lag)
in_long = sum(len(v) for v in by_run.values() if len(v) >= 25)
print("%d play runs, %d of %d clicks in runs of 25 or more, %d steps of the lag within a run; "
      "lag per run (ms, median): %s" % (runs, in_long, len(clicks), steps, " ".join(
          "%d" % sorted(v)[len(v) // 2] for _, v in sorted(by_run.items()))))
ok = True
def check(cond, what):
    global ok
    print(("ok   " if cond else "FAIL ") + what)
    ok = ok and cond
check(odd <= 1, "captured blocks end whole blocks apart (%d not)" % odd)
check(heard >= played * 9 // 10, "%d of %d clicks heard" % (heard, played))
check(in_long >= len(clicks) * 6 // 10, "most clicks lie in long play runs")
check(steps <= 2, "the lag holds still within a run (%d steps of more than 2 ms)" % steps)
sys.exit(0 if ok else 1)
PY

echo "== no sound server"
PULSE_SERVER=unix:$D/none win none || fail "a device opened without a sound server"
echo "audio ok"
