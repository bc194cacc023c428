#!/usr/bin/env bash
# The one reader of build-i386/route.txt, which scripts/setup-i386.sh writes. Usage:
#   i386-route.sh core|wine [PROGRAM ARGUMENT...]
# Checks that the route still works, not only that the file says so (a binfmt_misc
# entry is gone after a reboot, or once the test run that made it has ended): the i386
# probe runs the way the route runs 32-bit programs. When it works: runs PROGRAM on it
# (a core test program under qemu-i386 where the machine needs it; a Wine loader as it
# is, the kernel's entry taking it to qemu-i386), or exits 0 without one. When it does
# not: prints why on stdout and exits 77, which ctest counts as skipped.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)/build-i386
route=$top/route.txt part=$1
shift
field() { sed -n "s/^$1: //p" "$route" 2>/dev/null; }
missing() { echo "$1"; exit 77; }

state=$(field "$part")
[ -n "$state" ] || missing "scripts/setup-i386.sh has not been run"
[ "$state" = ready ] || missing "$state"
probe=$top/probe-i386 qemu=$top/qemu-i386
case $(field run) in
native)
  runner=()
  "$probe" >/dev/null 2>&1
  [ $? = 42 ] || missing "the i386 probe no longer runs natively (run scripts/setup-i386.sh again)"
  ;;
qemu)
  runner=("$qemu")
  if [ "$part" = wine ]; then
    runner=()
    entry=/proc/sys/fs/binfmt_misc/$(field binfmt)
    grep -qx enabled "$entry" 2>/dev/null ||
      missing "no binfmt_misc entry $(field binfmt) for i386 programs (scripts/setup-i386.sh makes it)"
    grep -qxF "interpreter $qemu" "$entry" ||
      missing "the binfmt_misc entry $(field binfmt) runs another qemu-i386 (run scripts/setup-i386.sh again)"
  fi
  "${runner[@]}" "$probe" >/dev/null 2>&1
  [ $? = 42 ] || missing "the i386 probe does not run under qemu-i386 (run scripts/setup-i386.sh again)"
  ;;
*) missing "build-i386/route.txt says no way to run 32-bit programs (run scripts/setup-i386.sh again)" ;;
esac
[ $# -eq 0 ] && exit 0
exec "${runner[@]}" "$@"
