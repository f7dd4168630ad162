#!/bin/sh
# A private PulseAudio for the media tests, on loopback only (a unix socket
# in DIR): null sinks "mic" (its monitor is the default source) and "spk"
# (the default sink), kept awake so capture starts at once; DIR/tone1k.raw
# holds 1 s of a 1 kHz tone (16 kHz mono S16LE).
#   media_pulse.sh start DIR   # prints nothing; PULSE_SERVER=unix:DIR/run/native
#   media_pulse.sh stop DIR    # stops it by its process id and removes DIR
#   media_pulse.sh kill DIR    # kills it (SIGKILL, a crash); start DIR brings it back
set -eu
cmd=$1
D=$2
case "$cmd" in
start)
  mkdir -p "$D/run"
  chmod 700 "$D/run"
  # Defaults before the keep-alive loopbacks, and the *_dont_move flags:
  # otherwise a loopback follows a default change and carries the
  # microphone's monitor into the speaker.
  cat > "$D/test.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$D/run/native
load-module module-null-sink sink_name=mic
load-module module-null-sink sink_name=spk
set-default-sink spk
set-default-source mic.monitor
load-module module-null-source source_name=silence
load-module module-loopback source=silence sink=mic latency_msec=20 source_dont_move=true sink_dont_move=true
load-module module-loopback source=silence sink=spk latency_msec=20 source_dont_move=true sink_dont_move=true
PA
  XDG_RUNTIME_DIR="$D/run" HOME="$D" pulseaudio -n -F "$D/test.pa" --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
    --log-target="file:$D/pulse.log" </dev/null >/dev/null 2>&1 &
  echo $! > "$D/pulse.pid"
  export PULSE_SERVER="unix:$D/run/native"
  i=0
  until pactl info >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 200 ]; then
      echo "media_pulse: sound server did not start" >&2
      cat "$D/pulse.log" >&2 || true
      exit 1
    fi
    sleep 0.05
  done
  for s in mic spk; do
    pactl suspend-sink $s 1
    pactl suspend-sink $s 0
  done
  sox -n -r 16000 -c 1 -b 16 -e signed-integer -t raw "$D/tone1k.raw" synth 1 sine 1000 vol 0.5
  ;;
kill)
  P=$(cat "$D/pulse.pid")
  kill -9 "$P" 2>/dev/null || true
  i=0
  while kill -0 "$P" 2>/dev/null && [ $i -lt 100 ]; do i=$((i + 1)); sleep 0.05; done
  ;;
stop)
  if [ -f "$D/pulse.pid" ]; then
    P=$(cat "$D/pulse.pid")
    kill "$P" 2>/dev/null || true
    i=0
    while kill -0 "$P" 2>/dev/null && [ $i -lt 100 ]; do i=$((i + 1)); sleep 0.05; done
    kill -9 "$P" 2>/dev/null || true
  fi
  case "$D" in /tmp/orvalen-*) rm -rf "$D" ;; esac
  ;;
esac
