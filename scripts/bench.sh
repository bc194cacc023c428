#!/usr/bin/env bash
# Runs every benchmark and prints its figures. Usage: scripts/bench.sh [build dir]
# [benchmark options], e.g. scripts/bench.sh build --benchmark_repetitions=3.
# Without a usable display it starts its own virtual one (no window manager) and
# stops it again; the benchmarks end every player they start.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
bash scripts/install-deps.sh run bench web web-test
# A new build folder gets the player and the benchmarks alone; one configured before
# (by test.sh or run.sh) keeps its other options and gets the benchmarks too.
if [ -d "$build" ]; then
  cmake -S . -B "$build" -DKAVREL_BENCH=ON >/dev/null
else
  cmake -C cmake/player-only.cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVREL_BENCH=ON >/dev/null
fi
cmake --build "$build" -j2 >/dev/null

xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# Without a session bus of the user's, the players would autolaunch one each (where
# dbus-x11 is installed) that outlives them: they get an address where none listens.
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-unix:path=/dev/null/no-session-bus}

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  display_file=$(mktemp)
  # -displayfd: the server picks a free display number and writes it once it is ready.
  Xvfb -displayfd 3 -screen 0 4200x3200x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
  [ -s "$display_file" ] || { echo "bench: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$display_file")"
  export KAVREL_BENCH_X_SERVER=$xvfb # the CPU benchmark reports the server's share too
  rm -f "$display_file"
fi

for name in decode pacing pass startup latency cpu; do
  echo "== bench_$name"
  "$build/bench/bench_$name" --benchmark_counters_tabular=true "$@"
done
# The Wayland client under a headless sway, where the build has the tests (and sway).
if [ -x "$build/bench/bench_wayland" ]; then
  echo "== bench_wayland"
  "$build/bench/bench_wayland" --benchmark_counters_tabular=true "$@"
fi

# The web page in headless Chromium; its driver is the web tests' own packages,
# installed into a folder of the benchmark's own, which any build folder can hold.
echo "== web page"
bash scripts/build-web.sh >/dev/null
driver="$build/bench/web-driver"
mkdir -p "$driver"
cp tests/web/package.json tests/web/package-lock.json "$driver/"
npm ci --no-audit --no-fund --prefix "$driver" >/dev/null
KAVREL_WEB_DRIVER="$driver" KAVREL_WEB_PAGE="$PWD/build-web/page" node bench/web_bench.mjs

# Lighthouse's audit of the page, mobile and desktop, pinned in bench/lighthouse and
# installed beside the driver.
echo "== web page, Lighthouse"
lighthouse="$build/bench/lighthouse"
mkdir -p "$lighthouse"
cp bench/lighthouse/package.json bench/lighthouse/package-lock.json "$lighthouse/"
npm ci --no-audit --no-fund --prefix "$lighthouse" >/dev/null
KAVREL_LIGHTHOUSE="$lighthouse" KAVREL_WEB_PAGE="$PWD/build-web/page" node bench/lighthouse.mjs
