#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64: build-win32/kavrel.exe (32-bit, the
# program we ship) and build-win64/kavrel.exe (x86-64, the same code); the tests run
# both under Wine, the 32-bit one through an emulator, with wait_probe.exe beside each
# (a test program, never shipped). Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
for target in "win32 i686" "win64 x86_64"; do
  read -r dir arch <<<"$target"
  cmake -S . -B "build-$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF -DKAVREL_BENCH=OFF \
    -DKAVREL_FRAME_DIR="$PWD/assets" "$@" >/dev/null
  cmake --build "build-$dir" --target kavrel wait_probe -j2
done
