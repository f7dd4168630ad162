#!/usr/bin/env bash
# The WIC frame codec of the Windows build against the Linux build's codec:
# a picture encoded on one platform decodes on the other, 480 x 360 and close
# to the source; a 640 x 480 or 360 x 480 JPEG is refused on both; a
# grey-scale JPEG decodes on both; a frame whose JPEG would exceed 65536
# bytes gives 0 on both.
#   codec_cross.sh WINDOWS_CODEC_CHECK_EXE
set -euo pipefail
win_check=$1
linux_check=${ORVALEN_LINUX_CODEC_CHECK:-}
if [ -z "$linux_check" ]; then
  for preset in linux-release linux-debug; do
    if [ -x "$ORVALEN_ROOT/build/$preset/tests/orvalen_codec_check" ]; then
      linux_check=$ORVALEN_ROOT/build/$preset/tests/orvalen_codec_check
      break
    fi
  done
fi
[ -n "$linux_check" ] || { echo "FAIL: no Linux build of orvalen_codec_check"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # Wine reaches the files by relative path
fail() { echo "FAIL: $*"; exit 1; }
win() { "$ORVALEN_ROOT/scripts/wine-run" "$win_check" "$@"; }
lin() { "$linux_check" "$@"; }

lin pattern source.bgr

echo "== Windows encodes, Linux decodes"
win encode source.bgr from-windows.jpg || fail "Windows encode"
[ "$(head -c 2 from-windows.jpg | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "no start marker"
lin decode from-windows.jpg from-windows.bgr || fail "Linux decode of the Windows JPEG"
lin compare source.bgr from-windows.bgr || fail "Windows JPEG not close to the source"

echo "== Linux encodes, Windows decodes"
lin encode source.bgr from-linux.jpg || fail "Linux encode"
win decode from-linux.jpg from-linux.bgr || fail "Windows decode of the Linux JPEG"
lin compare source.bgr from-linux.bgr || fail "Linux JPEG decoded on Windows not close"

echo "== other sizes are refused"
for size in "640 480" "360 480"; do
  set -- $size
  /usr/bin/python3 -c "import sys; w,h=$1,$2; sys.stdout.buffer.write(b'P6 %d %d 255\n' % (w,h) + bytes((x*7+y)%256 for y in range(h) for x in range(w*3)))" \
    | cjpeg -quality 80 >"other.jpg"
  if win decode other.jpg other.bgr; then fail "Windows decoded a $1 x $2 JPEG"; fi
  if lin decode other.jpg other.bgr; then fail "Linux decoded a $1 x $2 JPEG"; fi
done

echo "== a grey-scale JPEG decodes on both, to the same picture"
/usr/bin/python3 -c "import sys; w,h=480,360; sys.stdout.buffer.write(b'P5 %d %d 255\n' % (w,h) + bytes((x//2+y//3)%256 for y in range(h) for x in range(w)))" \
  | cjpeg -grayscale -quality 80 >grey.jpg
win decode grey.jpg grey-windows.bgr || fail "Windows refused a grey-scale JPEG"
lin decode grey.jpg grey-linux.bgr || fail "Linux refused a grey-scale JPEG"
lin compare grey-linux.bgr grey-windows.bgr || fail "the two decoders disagree on the grey picture"

echo "== an encoding over 65536 bytes gives 0"
lin noise noise.bgr
out=$(win encode noise.bgr noise.jpg || true)
echo "$out"
[ "$out" = "encoded 0 bytes" ] || fail "Windows encoder returned an oversized JPEG"
[ ! -e noise.jpg ] || fail "Windows wrote a JPEG for the noise frame"
out=$(lin encode noise.bgr noise.jpg || true)
echo "$out"
[ "$out" = "encoded 0 bytes" ] || fail "Linux encoder returned an oversized JPEG"
echo "codec cross-check ok"
