#!/bin/sh
# The Linux desktop install: the launcher validates, names the installed
# program, and the icon lands in the hicolor theme.
set -eu
prefix=$(mktemp -d /tmp/orvalen-desktop-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
sh "$ORVALEN_ROOT/deploy/linux-desktop/install.sh" --prefix "$prefix" "$ORVALEN_EXE" > "$prefix.list"
fail=0
desktop-file-validate "$prefix/share/applications/orvalen.desktop" || fail=1
grep -qx "Exec=$prefix/bin/orvalen" "$prefix/share/applications/orvalen.desktop" || fail=1
grep -qx "Exec=$prefix/bin/orvalen --local" "$prefix/share/applications/orvalen.desktop" || fail=1
grep -qx "Icon=orvalen" "$prefix/share/applications/orvalen.desktop" || fail=1
cmp -s "$ORVALEN_EXE" "$prefix/bin/orvalen" || fail=1
test -s "$prefix/share/icons/hicolor/scalable/apps/orvalen.svg" || fail=1
for size in 16 48 256; do
  got=$(identify -format '%wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/orvalen.png")
  [ "$got" = "${size}x${size}" ] || { echo "icon $size is $got"; fail=1; }
done
rm -f "$prefix.list"
if [ $fail = 0 ]; then echo "desktop install: 1 passed, 0 failed"; else echo "desktop install: 0 passed, 1 failed"; fi
exit $fail
