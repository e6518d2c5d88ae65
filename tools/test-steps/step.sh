#!/usr/bin/env bash
# One step of the test command; CTest runs it from the top of the tree (tools/test-steps/).
#   step.sh format                  clang-format finds nothing to change
#   step.sh build PRESET JOBS       configure and build a preset with JOBS compilers at a time;
#                                   with one, in the idle scheduling class, so that it yields at
#                                   once to a test run beside it
#   step.sh tests PRESET JUNIT      a preset's tests, their results also written to JUNIT
#   step.sh windows-exe             tools/windows-check.sh exe
#   step.sh windows-wine JUNIT      tools/windows-check.sh wine, the results to JUNIT
# THRUMLET_TESTS, when set, is a regular expression that keeps only the tests it matches inside
# the tests steps (for trying the command itself on a few tests).
set -uo pipefail
cd "$(dirname "$0")/../.."

case $1 in
format)
    git ls-files -co --exclude-standard -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
    ;;
build)
    yield=()
    [ "$3" != 1 ] || yield=(chrt --idle 0)
    cmake --preset "$2" >/dev/null && "${yield[@]}" cmake --build --preset "$2" -j "$3"
    ;;
tests)
    # A results file of an earlier run must not stand in for one this run failed to write.
    rm -f "$3"
    filter=()
    [ -z "${THRUMLET_TESTS:-}" ] || filter=(-R "$THRUMLET_TESTS")
    exec ctest --preset "$2" --no-tests=error --output-junit "$3" "${filter[@]}"
    ;;
windows-exe)
    exec tools/windows-check.sh exe
    ;;
windows-wine)
    # Beside a Linux preset's tests, as a build is: in the idle scheduling class.
    rm -f "$2"
    exec chrt --idle 0 tools/windows-check.sh wine "$2"
    ;;
*)
    echo "step.sh: no step $1" >&2
    exit 2
    ;;
esac
