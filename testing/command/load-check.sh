#!/usr/bin/env bash
# Runs the tests of a preset whose names match, again and again until one fails, beside busy
# loops, to see whether they hold while others take the processor: loops in the idle scheduling
# class (as the test command's work lane runs) or at normal priority, or loops at normal priority
# and the tests at nice 19 (below: as the test command runs the tests under Wine beside the sound
# lane). The repeating is CTest's own (--repeat until-fail).
#   testing/command/load-check.sh idle|normal|below PRESET REGEX [REPEATS [LOOPS]]
# For example, the sink's waking test of the ThreadSanitizer build, and the clip's hits under Wine:
#   testing/command/load-check.sh idle tsan 'PulseCoreAudioCapture.TheSinkSleeps.*PulseAudio'
#   taskset -c 2,3,4 testing/command/load-check.sh below windows-i686-tests end_to_end.pulses 16 2
# On a machine of more cores, `taskset -c 0,1 testing/command/load-check.sh ...` keeps the tests
# and the loops on two of them.
# Exits with CTest's status: non-zero when a repetition failed.
set -uo pipefail
cd "$(dirname "$0")/../.."

usage() {
    echo "usage: testing/command/load-check.sh idle|normal|below PRESET REGEX [REPEATS [LOOPS]]" >&2
}
[ $# -ge 3 ] || { usage && exit 2; }
class=$1 preset=$2 regex=$3 repeats=${4:-16} loops=${5:-3}
tests=()
case $class in
idle) yield=(chrt --idle 0) ;;
normal) yield=() ;;
below) yield=() tests=(nice -n 19) ;;
*) usage && exit 2 ;;
esac

busy=()
trap 'kill "${busy[@]}" 2>/dev/null' EXIT
for _ in $(seq "$loops"); do
    "${yield[@]}" yes >/dev/null &
    busy+=($!)
done
echo "load-check: $loops busy loops ($class) beside up to $repeats runs of each test matching $regex"
"${tests[@]}" ctest --preset "$preset" -R "$regex" --no-tests=error --repeat "until-fail:$repeats" -j 1
