#!/usr/bin/env bash
# orvalen.exe is a GUI-subsystem program (no console window opens with the
# desktop client), yet --server and --probe keep their messages and exit
# codes: through the standard handles a script hands over (pipes, files),
# and on the console of a parent that has one (as from a command prompt),
# where the program gets no standard handles at all.
#   console.sh CONSOLE_CHECK_EXE          (ORVALEN_EXE: the orvalen.exe)
set -euo pipefail
check_exe=$1
exe=$ORVALEN_EXE
root=${ORVALEN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)}
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "${ORVALEN_WINEPREFIX:-}" ] && [ -d "$ORVALEN_WINEPREFIX" ]; then
    WINEPREFIX=$ORVALEN_WINEPREFIX wineserver -k 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
run() { ORVALEN_WINE_RAW=1 "$root/scripts/wine-run" "$@"; }
config_message='Set ORVALEN_ADMIN (16-128 characters) and a valid port.'
admin=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')

subsystem=$(x86_64-w64-mingw32-objdump -p "$exe" | grep -E '^Subsystem')
echo "$subsystem"
grep -q 'Windows GUI' <<<"$subsystem" || fail "not a GUI-subsystem program"

# 1. Handles from a script: standard error into a file, output into a pipe.
set +e
ORVALEN_ADMIN=$admin run "$exe" --server notaport </dev/null 2>"$work/err" | cat >"$work/out"
code=${PIPESTATUS[0]}
set -e
echo "--server notaport, standard error to a file: exit $code, $(cat "$work/err")"
[ "$code" = 2 ] || fail "--server notaport exited $code, not 2"
grep -qF "$config_message" "$work/err" || fail "no configuration message on standard error"
set +e
env -u ORVALEN_KEY ORVALEN_WINE_RAW=1 "$root/scripts/wine-run" "$exe" --probe 1 </dev/null \
  >/dev/null 2>"$work/probe-err"
code=$?
set -e
echo "--probe 1 without a key: exit $code"
[ "$code" = 3 ] || fail "--probe without a key exited $code, not 3"
[ ! -s "$work/probe-err" ] || fail "the probe wrote: $(cat "$work/probe-err")"

# 2. From a console, with no standard handles. Wine keeps a console's screen
# buffer only when its Wine server started with a display, so this part
# runs in a prefix of its own (the shared one may have started without).
# A random free display number, as the window tests take (Xvfb -displayfd
# can take a number another namespace's X server holds).
for _ in $(seq 50); do
  n=$((300 + RANDOM % 2700))
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    xdpyinfo -display ":$n" >/dev/null 2>&1 && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if xdpyinfo -display ":$n" >/dev/null 2>&1; then break; fi
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
done
[ -n "$xvfb_pid" ] || fail "Xvfb did not start"
export DISPLAY=:$n
export ORVALEN_WINEPREFIX=$work/prefix
exe_dos="Z:${exe//\//\\}"  # Wine's drive Z: is the Linux root

ORVALEN_ADMIN=$admin run "$check_exe" "$exe_dos" \
  --server notaport </dev/null >"$work/console" 2>/dev/null || true
tr -d '\r' <"$work/console" >"$work/console.txt"
echo "--server notaport from a console:"
sed 's/^/  /' "$work/console.txt"
grep -qx 'exit 2' "$work/console.txt" || fail "--server from a console did not exit 2"
grep -qF "$config_message" "$work/console.txt" || fail "the message did not reach the console"

env -u ORVALEN_KEY ORVALEN_WINE_RAW=1 "$root/scripts/wine-run" "$check_exe" \
  "$exe_dos" --probe 1 </dev/null \
  >"$work/console" 2>/dev/null || true
tr -d '\r' <"$work/console" >"$work/console.txt"
echo "--probe 1 without a key from a console: $(head -1 "$work/console.txt")"
grep -qx 'exit 3' "$work/console.txt" || fail "--probe from a console did not exit 3"
echo "PASS"
