#!/usr/bin/env bash
# Installs what is missing, builds and starts the player. Without a display it runs
# the player on a virtual one for a few seconds and saves a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec build/kavrel
fi

shot="$PWD/build/screenshot.png"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$player" "$xvfb" 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

build/kavrel &
player=$!
sleep 3
window=$(xwininfo -root -tree | awk '/"Dravelin/ {print $1; exit}')
import -window "$window" "$shot"
echo "No display here: the player ran on a virtual display ($display) for 3 seconds."
echo "Screenshot: $shot"
