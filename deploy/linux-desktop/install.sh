#!/bin/sh
# Installs the desktop client for the Linux desktop: the program, its
# launcher (orvalen.desktop) and its icon (the program icon's SVG, plus PNG
# renderings where rsvg-convert exists) into the usual XDG places.
#   deploy/linux-desktop/install.sh [--prefix DIR] [PROGRAM]
# DIR defaults to ~/.local (as root: /usr/local); PROGRAM to the release
# build, build/linux-release/orvalen. Run it again to update; remove the
# files it lists to uninstall.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [ "$(id -u)" = 0 ]; then prefix=/usr/local; else prefix="$HOME/.local"; fi
if [ "${1:-}" = "--prefix" ]; then
  prefix=$2
  shift 2
fi
program=${1:-$root/build/linux-release/orvalen}
icon_svg=$root/app/windows/orvalen_icon.svg

if [ ! -x "$program" ]; then
  echo "install.sh: no program at $program; build it first (cmake --preset linux-release &&" \
       "cmake --build --preset linux-release --target orvalen) or name it" >&2
  exit 2
fi

install -D -m 0755 "$program" "$prefix/bin/orvalen"
# The launcher names the program by its installed path, so it starts even
# when $prefix/bin is not on the desktop session's PATH.
mkdir -p "$prefix/share/applications"
sed -e "s|^Exec=orvalen|Exec=$prefix/bin/orvalen|" "$here/orvalen.desktop" \
  > "$prefix/share/applications/orvalen.desktop"
chmod 0644 "$prefix/share/applications/orvalen.desktop"
install -D -m 0644 "$icon_svg" "$prefix/share/icons/hicolor/scalable/apps/orvalen.svg"
echo "$prefix/bin/orvalen"
echo "$prefix/share/applications/orvalen.desktop"
echo "$prefix/share/icons/hicolor/scalable/apps/orvalen.svg"
if command -v rsvg-convert >/dev/null 2>&1; then
  for size in 16 24 32 48 64 128 256; do
    dir="$prefix/share/icons/hicolor/${size}x${size}/apps"
    mkdir -p "$dir"
    rsvg-convert --width=$size --height=$size --format=png --output="$dir/orvalen.png" "$icon_svg"
    echo "$dir/orvalen.png"
  done
fi

# Let the menus and the icon theme see the new files; both are optional.
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$prefix/share/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$prefix/share/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
fi
