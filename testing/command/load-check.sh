#!/usr/bin/env bash
# Runs the tests of a preset whose names match, again and again until one fails, beside busy
# loops, to see whether they hold while others take the processor: loops in the idle scheduling
# class (as the test command's work lane runs) or at normal priority. The repeating is CTest's
# own (--repeat until-fail).
#   testing/command/load-check.sh idle|normal PRESET REGEX [REPEATS [LOOPS]]
# For example, the sink's waking test of the ThreadSanitizer build:
#   testing/command/load-check.sh idle tsan 'PulseCoreAudioCapture.TheSinkSleeps.*PulseAudio'
# On a machine of more cores, `taskset -c 0,1 testing/command/load-check.sh ...` keeps the tests
# and the loops on two of them.
# Exits with CTest's status: non-zero when a repetition failed.
set -uo pipefail
cd "$(dirname "$0")/../.."

usage() { echo "usage: testing/command/load-check.sh idle|normal PRESET REGEX [REPEATS [LOOPS]]" >&2; }
[ $# -ge 3 ] || { usage && exit 2; }
class=$1 preset=$2 regex=$3 repeats=${4:-16} loops=${5:-3}
case $class in
idle) yield=(chrt --idle 0) ;;
normal) yield=() ;;
*) usage && exit 2 ;;
esac

busy=()
trap 'kill "${busy[@]}" 2>/dev/null' EXIT
for _ in $(seq "$loops"); do
    "${yield[@]}" yes >/dev/null &
    busy+=($!)
done
echo "load-check: $loops busy loops ($class) beside up to $repeats runs of each test matching $regex"
ctest --preset "$preset" -R "$regex" --no-tests=error --repeat "until-fail:$repeats" -j 1
