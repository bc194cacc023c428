#!/usr/bin/env bash
# Builds the Debian package as the README says and holds it to Debian's conventions:
# lintian finds no error and no warning, and the AppStream record and desktop entry it
# installs validate without a warning. Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/kavrel_*.deb) || fail "no .deb"

# Info tags are shown too; the package rules justify any that stay.
echo "lintian $(basename "$deb"):"
lintian --info --display-info --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

dpkg-deb -x "$deb" "$work/unpacked"
metainfo=$(ls "$work"/unpacked/usr/share/metainfo/*.metainfo.xml) || fail "the package has no AppStream record"
echo "appstreamcli validate $(basename "$metainfo"):"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "the AppStream record does not validate"
# The record's launchable names the desktop entry the package installs.
appstreamcli validate-tree --no-net "$work/unpacked" || fail "the installed tree does not validate"
desktop-file-validate "$work/unpacked/usr/share/applications/kavrel.desktop" || fail "kavrel.desktop is not valid"
