#!/usr/bin/env bash
# Runs one GoogleTest case again and again beside busy loops, to see whether it holds while others
# take the processor: loops in the idle scheduling class (as the test command's work lane runs) or
# at normal priority.
#   tools/load-check.sh idle|normal PROGRAM FILTER [REPEATS [LOOPS]]
# For example, the waking test of the ThreadSanitizer build (its suppressions in TSAN_OPTIONS):
#   TSAN_OPTIONS=suppressions=$PWD/testing/suppressions/tsan.supp tools/load-check.sh idle \
#     build/tsan/tests/platform/test_platform \
#     'Servers/PulseCoreAudioCapture.TheSinkSleeps*/PulseAudio*'
# On a machine of more cores, `taskset -c 0,1 tools/load-check.sh ...` keeps the test and the
# loops on two of them.
# Prints each failure and the count of passed and failed repetitions; exits non-zero on a failure.
set -uo pipefail

usage() { echo "usage: tools/load-check.sh idle|normal PROGRAM FILTER [REPEATS [LOOPS]]" >&2; }
[ $# -ge 3 ] || { usage && exit 2; }
class=$1 program=$2 filter=$3 repeats=${4:-16} loops=${5:-3}
case $class in
idle) yield=(chrt --idle 0) ;;
normal) yield=() ;;
*) usage && exit 2 ;;
esac

busy=()
log=$(mktemp)
trap 'kill "${busy[@]}" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq "$loops"); do
    "${yield[@]}" yes >/dev/null &
    busy+=($!)
done
"$program" --gtest_filter="$filter" --gtest_repeat="$repeats" >"$log" 2>&1
passed=$(grep -c '^\[       OK \]' "$log")
failed=$(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$log")
grep -A3 ': Failure$' "$log"
echo "load-check: $loops busy loops ($class): $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
