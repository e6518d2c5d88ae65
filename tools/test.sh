#!/usr/bin/env bash
# Builds and runs the whole test suite: formatting; the release build's tests with its mutants, a
# valgrind session of the application and the Debian package check; the AddressSanitizer build's
# tests with its fuzz targets; the ThreadSanitizer build's tests; the Windows build's checks.
# Installs what it needs first. Every step is a CTest test of testing/command/ and runs whatever
# failed before it; the command ends with every step's result and the tally of every test,
# counted from CTest's JUnit results, and exits non-zero when anything failed.
#   tools/test.sh                      everything
#   tools/test.sh --steps REGEX        only the steps whose names match (format, build.<preset>,
#                                      tests.<preset>, checks.<preset>, windows.exe)
#   tools/test.sh --tests REGEX        inside the tests and checks steps, only the tests whose
#                                      names match
set -uo pipefail
cd "$(dirname "$0")/.."

outer=()
while [ $# -gt 0 ]; do
    case $1 in
    --steps) outer+=(-R "$2") && shift 2 ;;
    --tests) export THRUMLET_TESTS=$2 && shift 2 ;;
    *) echo "usage: tools/test.sh [--steps REGEX] [--tests REGEX]" >&2 && exit 2 ;;
    esac
done

stamp() {
    while IFS= read -r line; do
        printf '%(%H:%M:%S)T %s\n' -1 "$line"
    done
}

echo "== packages" | stamp
if ! tools/install-deps.sh test; then
    echo "the packages the tests need could not be installed"
    echo "tests: 0 passed, 1 failed"
    exit 1
fi

steps=build/test-steps
# The steps' order comes from their COST (testing/command/CMakeLists.txt), never from the times
# of an earlier run, which would put a build that had nothing to do behind the others and its
# tests with it.
rm -rf "$steps/junit" "$steps/times" "$steps/notes" "$steps/junit.xml" "$steps/Testing/Temporary/CTestCostData.txt"
cmake -S testing/command -B "$steps" -G Ninja >/dev/null
# Six places: the sound lane's one step, the work lane's three (a build and the two checks steps
# beside it), the tests under Wine and the quick checks (testing/command/CMakeLists.txt).
echo "== steps" | stamp
ctest --test-dir "$steps" --output-on-failure --output-junit "$PWD/$steps/junit.xml" -j 6 \
    "${outer[@]}" 2>&1 | stamp
testing/command/tally.sh "$steps"
