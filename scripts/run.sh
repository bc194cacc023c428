#!/usr/bin/env bash
# Installs what is missing, builds and starts the player. Without a display it runs
# the player on a private virtual display for a few seconds and saves a screenshot
# of its window.
set -euo pipefail
cd "$(dirname "$0")/.."

# A display is usable when xdpyinfo can talk to it; where xdpyinfo is not installed
# (x11-utils comes only with the headless packages) a set DISPLAY is taken at its word.
headless=1
if [ -n "${DISPLAY:-}" ] && { ! command -v xdpyinfo >/dev/null || xdpyinfo >/dev/null 2>&1; }; then
  headless=""
fi

# Only what building and starting the player needs (scripts/packages.txt), and without
# a display what the virtual one needs; the player alone is built, not the tests.
bash scripts/install-deps.sh run ${headless:+run-headless}
bash scripts/build.sh --player

if [ -z "$headless" ]; then
  exec build/kavrel
fi

shot="$PWD/build/screenshot.png"
scratch=$(mktemp -d)
xvfb="" player=""
stop() {
  # The player has nothing to save; the X server is asked to go so it removes its lock.
  if [ -n "$player" ]; then kill -KILL "$player" 2>/dev/null || true; wait "$player" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap stop EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "run: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$scratch/display")"

build/kavrel &
player=$!
window=""
for _ in $(seq 100); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Dravelin/ {print $1; exit}')
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "run: the player's window did not show" >&2; exit 1; }
sleep 3 # let it play for a while
import -window "$window" "$shot"
echo "No display here: the player ran on a virtual display ($DISPLAY) for 3 seconds."
echo "Screenshot: $shot"
