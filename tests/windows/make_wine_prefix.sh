#!/usr/bin/env bash
# Makes a fresh Wine prefix at $WINEPREFIX for this test run: no state of an earlier
# run or of the user's own prefix leaks into the tests. Usage: WINE64 WINESERVER
set -euo pipefail
wine64=$1 wineserver=$2
[ -x "$wine64" ] || { echo "no wine64 (Debian package wine64)" >&2; exit 1; }
[ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
# No display: wineboot sets the prefix up without showing its progress window.
env -u DISPLAY "$wine64" wineboot -i >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log" >&2; exit 1; }
"$wineserver" -w
[ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot made no prefix" >&2; exit 1; }
