#!/usr/bin/env bash
# Floods the player with a restless viewer's random input on a private Xvfb for ten
# minutes (or the seconds given) and reports its memory; by hand. ctest runs a
# one-minute form (label flood).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/tests/reliability/flood/kavrel_flood "${1:-600}"
