#!/usr/bin/env bash
# Installs the build into a scratch root, checks the desktop files, then builds the
# Debian package, unpacks it and starts the packaged program on a virtual display.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/destdir" cmake --install "$build" --prefix /usr >/dev/null
root="$work/destdir/usr"
for file in bin/kavrel share/applications/kavrel.desktop share/man/man6/kavrel.6.gz \
            share/doc/kavrel/copyright share/doc/kavrel/changelog.gz \
            share/icons/hicolor/16x16/apps/kavrel.png share/icons/hicolor/32x32/apps/kavrel.png \
            share/icons/hicolor/48x48/apps/kavrel.png share/icons/hicolor/256x256/apps/kavrel.png; do
  [ -f "$root/$file" ] || fail "cmake --install did not install $file"
done
desktop-file-validate "$root/share/applications/kavrel.desktop" || fail "kavrel.desktop is not valid"
for size in 16 32 48 256; do
  got=$(identify -format '%wx%h' "$root/share/icons/hicolor/${size}x${size}/apps/kavrel.png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size} px icon is $got"
done
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$root/share/man/man6/kavrel.6.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings: $warnings"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/kavrel_*.deb) || fail "no .deb"
# Listed into variables first: grep -q stopping early would break dpkg-deb's pipe.
depends=$(dpkg-deb --field "$deb" Depends)
contents=$(dpkg-deb -c "$deb")
grep -q libsdl2 <<<"$depends" || fail "the package does not depend on SDL2: $depends"
grep -q './usr/bin/kavrel$' <<<"$contents" || fail "the package has no /usr/bin/kavrel"
dpkg-deb -x "$deb" "$work/unpacked"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
# No session bus for the player, as for every process the tests start: with none, SDL
# would autolaunch one whose daemon outlives the test where dbus-x11 is installed.
DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus "$work/unpacked/usr/bin/kavrel" &
player=$!
for _ in $(seq 100); do
  xwininfo -root -tree | grep -q '"Dravelin KavrelVersion' && break
  kill -0 "$player" 2>/dev/null || fail "the packaged program ended at start"
  sleep 0.05
done
xwininfo -root -tree | grep -q '"Dravelin KavrelVersion' || fail "the packaged program shows no window"
kill "$player"
wait "$player" || true
echo "installed, packaged and started: $(basename "$deb")"
