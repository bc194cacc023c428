#!/usr/bin/env bash
# Runs the core tests' 32-bit x87 build on the 32-bit route: natively where the machine
# runs i386 programs, else under qemu-i386. Usage: ROUTE_READER BINARY, the reader being
# scripts/i386-route.sh. When the route or the build is missing it prints why and exits
# 77, which ctest counts as skipped.
reader=$1 binary=$2
[ -x "$binary" ] || { echo "SKIPPED: 32-bit core tests: not built: cmake found no i686-linux-gnu-g++ (run scripts/setup-i386.sh, then cmake again)"; exit 77; }
why=$(bash "$reader" core) || { echo "SKIPPED: 32-bit core tests: $why"; exit 77; }
exec bash "$reader" core "$binary"
