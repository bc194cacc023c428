#!/usr/bin/env bash
# Runs after every test that starts processes: finds any process that still carries
# this build's KAVREL_TEST_RUN mark (each test's child, and whatever the child started,
# inherit it), lists it and fails, then ends it so that the next run starts clean.
# Usage: nothing_left.sh TAG
set -uo pipefail
tag=$1
left=()
for environ in $(grep -lzx "KAVREL_TEST_RUN=$tag [0-9]*" /proc/[0-9]*/environ 2>/dev/null); do
  pid=${environ#/proc/}
  left+=("${pid%/environ}")
done
if [ ${#left[@]} -eq 0 ]; then
  echo "no process of this build's tests is left"
  exit 0
fi
echo "FAIL: ${#left[@]} processes started by the tests are left:"
ps -o pid,pgid,ppid,etime,args -p "$(IFS=,; echo "${left[*]}")"
for pid in "${left[@]}"; do kill -KILL "$pid" 2>/dev/null; done
exit 1
