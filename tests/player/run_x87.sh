#!/usr/bin/env bash
# Runs the core tests' 32-bit x87 build under qemu-i386. Usage: QEMU BINARY ROUTE, where
# ROUTE is the file scripts/setup-i386.sh writes. When the route or the build is
# missing it prints why and exits 77, which ctest counts as skipped.
qemu=$1 binary=$2 route=$3
state=$(sed -n 's/^core: //p' "$route" 2>/dev/null)
skip() { echo "SKIPPED: 32-bit core tests: $1"; exit 77; }
[ -n "$state" ] || skip "scripts/setup-i386.sh has not been run"
[ "$state" = ready ] || skip "$state"
[ -x "$binary" ] || skip "not built: cmake found no i686-linux-gnu-g++ (run scripts/setup-i386.sh, then cmake again)"
[ -x "$qemu" ] || skip "no $qemu (run scripts/setup-i386.sh)"
exec "$qemu" "$binary"
