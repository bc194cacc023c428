#!/usr/bin/env bash
# Makes the Windows release archive from the 32-bit cross build and lists it: one
# folder holding kavrel.exe (the build's own bytes), LICENSE.txt and README.txt, the
# text files with Windows line ends. Usage: windows_zip_test.sh BUILD_WIN32_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$build/CPackConfig.cmake" ] || fail "no cross build in $build (scripts/build-windows.sh makes it)"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" >/dev/null) || fail "cpack failed"
zip="$work/kavrel-1.0.0-win32.zip"
[ -f "$zip" ] || fail "cpack made $(ls "$work"), not kavrel-1.0.0-win32.zip"

unzip -l "$zip"
listing=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
expected=$(printf '%s\n' kavrel-1.0.0-win32/LICENSE.txt kavrel-1.0.0-win32/README.txt kavrel-1.0.0-win32/kavrel.exe)
[ "$listing" = "$expected" ] || fail "the archive holds: $listing"

unzip -q "$zip" -d "$work/unpacked"
folder="$work/unpacked/kavrel-1.0.0-win32"
cmp -s "$folder/kavrel.exe" "$build/kavrel.exe" || fail "kavrel.exe in the archive is not the build's"
for text in LICENSE.txt README.txt; do
  lines=$(wc -l <"$folder/$text")
  crlf=$(grep -c $'\r$' "$folder/$text" || true)
  [ "$lines" -gt 0 ] && [ "$crlf" = "$lines" ] || fail "$text: $crlf of $lines lines end in CR LF"
done
grep -q 'MIT' "$folder/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"
echo "kavrel-1.0.0-win32.zip: kavrel.exe, LICENSE.txt, README.txt"
