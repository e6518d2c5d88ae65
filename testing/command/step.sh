#!/usr/bin/env bash
# One step of the test command; CTest runs it from the top of the tree (testing/command/).
#   step.sh format                  clang-format finds nothing to change
#   step.sh build PRESET            configure and build a preset on every core, in the idle
#                                   scheduling class, so that it yields at once to a test run
#   step.sh tests PRESET JUNIT [CTEST_ARGS...]
#                                   a preset's tests, their results also written to JUNIT
#   step.sh checks PRESET JUNIT [CTEST_ARGS...]
#                                   the same in the idle scheduling class, for tests that only
#                                   compute (the mutants, the release checks, the fuzz targets)
#   step.sh windows-exe             tools/windows-check.sh exe
#   step.sh root RECIPE             the clean root of RECIPE (tools/clean-root.sh), made unless
#                                   the cache has it
#   step.sh windows-wine JUNIT      tools/windows-check.sh wine at nice 19, the results to JUNIT
# THRUMLET_TESTS, when set, is a regular expression that keeps only the tests it matches inside
# the tests and checks steps (for trying the command itself on a few tests).
# THRUMLET_STEP_TIMES, when set, is a file that gets the processor time the step's processes
# took, user and system, in seconds. THRUMLET_STEP_NOTE, when set, is a file where the step may
# leave lines to print beside its result.
set -uo pipefail
cd "$(dirname "$0")/../.."

# The step's processor time once it is done, whatever its result.
record_times() {
    [ -n "${THRUMLET_STEP_TIMES:-}" ] || return 0
    # Not in a pipeline: a subshell would report its own children, none.
    times >"$THRUMLET_STEP_TIMES.raw"
    awk 'NR == 2 {
        for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); total[i] = t[1] * 60 + t[2] }
        printf "%.1f %.1f\n", total[1], total[2]
    }' "$THRUMLET_STEP_TIMES.raw" >"$THRUMLET_STEP_TIMES"
    rm -f "$THRUMLET_STEP_TIMES.raw"
}
trap record_times EXIT

case $1 in
format)
    git ls-files -co --exclude-standard -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
    ;;
build)
    cmake --preset "$2" >/dev/null && chrt --idle 0 cmake --build --preset "$2" -j "$(nproc)"
    ;;
tests | checks)
    yield=() jobs=()
    # The checks only compute: four at a time, or on a machine of more than eight cores one for
    # every two of them.
    [ "$1" = tests ] || yield=(chrt --idle 0) jobs=(-j "$(($(nproc) > 8 ? $(nproc) / 2 : 4))")
    junit=$3
    preset=$2
    shift 3
    # A results file of an earlier run must not stand in for one this run failed to write.
    rm -f "$junit"
    # Without a filter every step has tests; with one, a step may rightly have none left.
    filter=(--no-tests=error)
    [ -z "${THRUMLET_TESTS:-}" ] || filter=(--no-tests=ignore -R "$THRUMLET_TESTS")
    "${yield[@]}" ctest --preset "$preset" --output-junit "$junit" "${filter[@]}" "${jobs[@]}" \
        "$@"
    ;;
windows-exe)
    tools/windows-check.sh exe
    ;;
root)
    tools/clean-root.sh make "$2" >/dev/null
    ;;
windows-wine)
    # Beside both lanes at the lowest ordinary priority: far below the sound lane, well above the
    # work lane: in the idle class beside the mutants a dialog test comes too close to its 60 s
    # bound.
    rm -f "$2" "${THRUMLET_STEP_NOTE:-/nonexistent}"
    nice -n 19 tools/windows-check.sh wine "$2"
    ;;
*)
    echo "step.sh: no step $1" >&2
    exit 2
    ;;
esac
