#!/usr/bin/env bash
# Makes a fresh Wine prefix at $WINEPREFIX for this test run: no state of an earlier
# run or of the user's own prefix leaks into the tests. Usage: LOADER WINESERVER
# [ROUTE_READER]. With ROUTE_READER, scripts/i386-route.sh, the loader is the i386 one:
# when that route does not work it prints why and exits 77, which ctest counts as
# skipped.
set -euo pipefail
loader=$1 wineserver=$2 reader=${3:-}
if [ -n "$reader" ]; then
  why=$(bash "$reader" wine) || { echo "SKIPPED: 32-bit Wine: $why"; exit 77; }
fi
[ -x "$loader" ] || { echo "no Wine loader at $loader (Debian package wine64)" >&2; exit 1; }
[ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
# No display: wineboot sets the prefix up without showing its progress window.
env -u DISPLAY "$loader" wineboot -i >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log" >&2; exit 1; }
"$wineserver" -w
[ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot made no prefix" >&2; exit 1; }
