#!/usr/bin/env bash
# Configures and builds into build/: the Linux program with its tests, benchmarks and
# tools; with --player, only the player, which needs only the "run" packages.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --player ]; then
  # A build/ configured before (by test.sh, say) keeps its options; only the player is built.
  [ -f build/CMakeCache.txt ] ||
    cmake -C cmake/player-only.cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target kavrel -j"$(nproc)"
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_TESTS=ON -DKAVREL_BENCH=ON -DKAVREL_TOOLS=ON >/dev/null
  cmake --build build -j"$(nproc)"
fi
