#!/usr/bin/env bash
# Installs the Debian packages that the named purposes need (the groups of
# scripts/packages.txt), only those that are missing. Run as root on Debian 12.
# Usage: install-deps.sh PURPOSE...          e.g. install-deps.sh run run-headless
#        install-deps.sh --list PURPOSE...   prints their packages, one a line
set -euo pipefail
list_file="$(dirname "$0")/packages.txt"

list_only=""
if [ "${1:-}" = --list ]; then list_only=1; shift; fi
purposes=$(awk '{ sub(/#.*/, "") } /^\[.*\]$/ { print substr($0, 2, length($0) - 2) }' "$list_file")
if [ $# -eq 0 ]; then
  echo "usage: install-deps.sh [--list] PURPOSE...; purposes:" $purposes >&2
  exit 2
fi

packages=()
for purpose in "$@"; do
  grep -qxF -- "$purpose" <<<"$purposes" || { echo "install-deps: no purpose \"$purpose\"; purposes:" $purposes >&2; exit 2; }
  packages+=($(awk -v group="[$purpose]" '{ sub(/#.*/, "") } /^\[/ { current = $1; next }
    current == group { for (i = 1; i <= NF; i++) print $i }' "$list_file"))
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')
if [ -n "$list_only" ]; then printf '%s\n' "${packages[@]}"; exit 0; fi

# One query for all of them: dpkg-query is slow to start on a large package database.
# Installed is the second letter of the status ("ii", and "hi" for a package on hold),
# whatever the wanted state.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null |
  awk 'substr($2, 2, 1) == "i" { print $1 }') || true
missing=()
for package in "${packages[@]}"; do
  grep -qxF -- "$package" <<<"$installed" || missing+=("$package")
done
# The web tests' driver comes through npm. A node from elsewhere than Debian brings its
# own npm, and Debian's npm package would clash with it: asked for only where none is.
if grep -qxF web-test < <(printf '%s\n' "$@") && ! command -v npm >/dev/null; then
  missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: install them as root, then run this again:  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Waits for another install that holds the lock instead of failing. apt shows its own
# progress: each download, then each package as it unpacks and sets up.
apt-get -o DPkg::Lock::Timeout=900 update
apt-get -o DPkg::Lock::Timeout=900 install -y "${missing[@]}"
