#!/usr/bin/env bash
# The program resources of orvalen.exe: listed by wrestool from Linux, and
# read back under Wine through the version and resource calls of Windows.
#   resources.sh VERSION_CHECK_EXE        (ORVALEN_EXE: the orvalen.exe)
set -euo pipefail
check_exe=$1
exe=$ORVALEN_EXE
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

list=$(wrestool -l "$exe")
echo "$list"
grep -q -- '--type=14 --name=101 ' <<<"$list" || fail "no icon group 101"
[ "$(grep -c -- '--type=3 ' <<<"$list")" = 7 ] || fail "not seven icon images"
grep -q -- '--type=16 --name=1 ' <<<"$list" || fail "no version record"
grep -q -- '--type=24 --name=1 ' <<<"$list" || fail "no process manifest"

# The icon group as an .ico: seven 32-bit images of the seven sizes.
wrestool -x --type=14 --name=101 "$exe" >"$work/group.ico"
icons=$(icotool -l "$work/group.ico")
echo "$icons"
for size in 16 24 32 48 64 128 256; do
  grep -q -- "--width=$size --height=$size --bit-depth=32 " <<<"$icons" ||
    fail "no 32-bit ${size} px image"
done

# The manifest: run as invoker, Vista to 10, common controls 6.
wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest.xml"
grep -q 'level="asInvoker"' "$work/manifest.xml" || fail "manifest does not run as invoker"
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
          4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
          8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  grep -q "supportedOS Id=\"{$os}\"" "$work/manifest.xml" || fail "manifest lacks OS $os"
done
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$work/manifest.xml" ||
  fail "manifest lacks common controls 6"

# Read back under Wine, as Explorer's properties page would; the checker
# carries the same resources, so its manifest's effects are seen too.
cp "$exe" "$work/orvalen.exe"
out=$(cd "$work" && "$ORVALEN_ROOT/scripts/wine-run" "$check_exe" orvalen.exe)
echo "$out"
for line in "file version: 0.2.0.0" "product version: 0.2.0.0" \
            "FileDescription: Orvalen video conferencing" "FileVersion: 0.2.0" \
            "ProductVersion: 0.2.0" "loads at 16: yes" "loads at 32: yes" \
            "windows seen: 10.0"; do
  grep -qxF "$line" <<<"$out" || fail "Wine reads no '$line'"
done
[ "$(grep -c '^icon: .* 32-bit$' <<<"$out")" = 7 ] || fail "Wine sees not seven 32-bit icons"
grep -qi '^common controls from: .*\\[a-z0-9_]*microsoft\.windows\.common-controls_6595b64144ccf1df_6\.' <<<"$out" ||
  fail "the manifest does not bring common controls 6"

# Static: only Windows' own DLLs are imported.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')
echo "imports:" $dlls
for dll in $dlls; do
  case $dll in
    libstdc++*|libgcc*|libwinpthread*) fail "links $dll dynamically" ;;
  esac
done
echo "resources ok"
