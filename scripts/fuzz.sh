#!/usr/bin/env bash
# Fuzzes the frame decoder with libFuzzer under AddressSanitizer and UBSan, seeded
# with the 24 frames. By hand: scripts/fuzz.sh (one million inputs). Arguments go on
# to libFuzzer and override the defaults, e.g. scripts/fuzz.sh -runs=50000. Only our
# own code is instrumented, so coverage sees little of the decoder: inputs are
# mutated at full length from the start (len_control=0) rather than grown from tiny,
# and the real frames stay in the corpus instead of giving way to tiny files that
# look the same to it (reduce_inputs=0).
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DKAVREL_FUZZ=ON -DKAVREL_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target decode_fuzz
seeds=build-fuzz/fuzz-seeds
corpus=build-fuzz/fuzz-corpus
mkdir -p "$seeds" "$corpus"
cp assets/frame??.jpg "$seeds"/
build-fuzz/tests/reliability/decode_fuzz -runs=1000000 -len_control=0 -reduce_inputs=0 -print_final_stats=1 "$@" "$corpus" "$seeds"
