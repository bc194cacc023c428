#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through ctest.
# Each step's time is printed at the end, however the run ends; ctest prints each
# label's test time in its summary (with tests running side by side, the sum of its
# tests' times).
set -euo pipefail
cd "$(dirname "$0")/.."

# ctest runs one test at a time. The tests hold beside each other (those that share
# something hold a lock on it, RESOURCE_LOCK), but on two cores four at once made the
# run no shorter: 1,176 s and 1,201 s of ctest in two fresh-clone runs against 939 s one
# at a time, since the long rows (browsers, Wine under emulation, the reproducible
# build) each keep a core busy. KAVREL_TEST_JOBS sets another count.
test_jobs=${KAVREL_TEST_JOBS:-1}

step_times=()
# Runs a step ("name" command...) and keeps its time for the summary.
step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  step_times+=("$(printf '%-34s %5d s' "$name" $((SECONDS - start)))")
}
print_times() {
  echo "Step times:"
  printf '  %s\n' "${step_times[@]}"
  echo "  (all $SECONDS s)"
}

# The route to 32-bit code (native, or qemu-i386; i386 Wine); the 32-bit tests skip,
# saying why, without it. Where it needed a binfmt_misc entry, the entry goes again when
# this script ends, however it ends.
# The script's status stays the tests' own: a failed removal says so and changes nothing.
trap 'status=$?; print_times; bash scripts/setup-i386.sh --remove || true; exit $status' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
step "install packages" bash scripts/install-deps.sh run run-headless tools test windows release bench web web-test
step "32-bit route" bash scripts/setup-i386.sh
sed 's/^/32-bit route: /' build-i386/route.txt
step "build (Linux, tests, tools)" bash scripts/build.sh
# The Windows program, cross-built: tests/windows inspects it and runs it under Wine.
step "build (Windows)" bash scripts/build-windows.sh
# The web page, built with Emscripten: tests/web serves it and runs it in headless Chromium.
step "build (web page)" bash scripts/build-web.sh

# The core and end-to-end tests again, with AddressSanitizer and UBSan watching; not the
# flood (ASan's memory use would break its band), the package, Windows, release or web
# tests, which this build leaves out (KAVREL_ALL_TESTS), with the tools and benchmarks.
# The player ends with _Exit, so LeakSanitizer checks only its failed starts; memory
# lost while it runs shows in the flood's resident-memory band instead.
# Built after the first run of the tests: built beside them, even at the lowest
# priority, it slowed the browser and Wine rows so much that ctest took 1,522 s, not 939.
cmake -S . -B build-asan -DKAVREL_BENCH=OFF -DKAVREL_TOOLS=OFF -DKAVREL_ALL_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" >/dev/null
step "tests" ctest --test-dir build --output-on-failure --timeout 600 -j"$test_jobs"
step "build (sanitizers)" cmake --build build-asan -j"$(nproc)"

# A short run of the frame decoder's fuzz target (scripts/fuzz.sh alone runs a million).
step "fuzz" bash scripts/fuzz.sh -runs=50000

step "tests (sanitizers)" ctest --test-dir build-asan --output-on-failure --timeout 600 -j"$test_jobs" \
  -LE 'flood|desktop|windows|release|web'
