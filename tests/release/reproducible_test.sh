#!/usr/bin/env bash
# Builds one commit twice, in two folders of different depth, one after the other,
# with a different umask, time zone and locale, and compares what we ship byte for
# byte: the Linux kavrel, the .deb, and the i686 and x86-64 kavrel.exe. cpack runs
# under umask 022 both times, as dpkg-buildpackage does: it gives the .deb's own three
# members the modes the umask leaves.
# Usage: reproducible_test.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The commit checked out fresh in each folder, or outside git a copy of the files.
commit=$(git -C "$source" rev-parse --verify -q HEAD 2>/dev/null) || commit=""
checkout() {
  if [ -n "$commit" ]; then
    git clone --quiet --no-checkout "$source" "$1"
    git -C "$1" checkout --quiet "$commit"
  else
    mkdir -p "$1"
    tar -C "$source" --exclude='./build*' -cf - . | tar -C "$1" -xf -
  fi
}

# step LOG COMMAND...: one step of a build, its output kept in LOG. The first step that
# fails ends the test and shows the end of its log: a build that stops part way must
# not go on to be compared, or fail later without saying why.
step() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 && return
  echo "FAIL: '$*' failed in ${PWD#"$work"/}; the end of its log:" >&2
  tail -n 80 "$log" >&2
  exit 1
}

# build DIR NAME: the Linux program and its package, then both Windows programs. A
# subshell of its own, for the umask, time zone and locale; a step's exit ends it, and
# errexit then ends the test, as neither is called from a condition.
build() (
  cd "$1"
  step "$work/$2-configure.log" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_TESTS=OFF -DKAVREL_BENCH=OFF
  step "$work/$2-build.log" cmake --build build -j2
  cd build
  step "$work/$2-package.log" sh -c 'umask 022 && cpack -G DEB'
  cd ..
  step "$work/$2-windows.log" bash scripts/build-windows.sh
)

artefacts=(build/kavrel build/kavrel_1.0.0_amd64.deb build-win32/kavrel.exe build-win64/kavrel.exe)
first="$work/a/kavrel"
second="$work/second/build/of/kavrel"
checkout "$first"
(umask 022; export TZ=UTC LC_ALL=C.UTF-8; build "$first" first)
checkout "$second"
(umask 002; export TZ=Pacific/Chatham LC_ALL=C; build "$second" second)

echo "commit ${commit:-(not a git checkout)}, built in two folders:"
differ=0
for file in "${artefacts[@]}"; do
  for dir in "$first" "$second"; do
    [ -f "$dir/$file" ] || fail "the build in $dir made no $file"
    printf '%-28s %9s  %s  %s\n' "$file" "$(stat -c %s "$dir/$file")" \
      "$(sha256sum "$dir/$file" | cut -c1-64)" "${dir#"$work"/}"
  done
  cmp -s "$first/$file" "$second/$file" || { echo "DIFFERS: $file"; differ=1; }
done
[ "$differ" = 0 ] || fail "the two builds differ"
echo "the two builds are byte for byte the same"
