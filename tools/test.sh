#!/usr/bin/env bash
# Builds and runs the whole test suite: formatting, the release build's tests, the sanitizer
# builds' tests and a bounded fuzzing run. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh test

echo "== formatting"
mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"

passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

run_preset() {
    echo "== $1 build"
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    echo "== $1 tests"
    counted ctest --preset "$1" "${@:2}"
}

# Runs a command whose output ends with CTest's summary and adds its counts to the totals.
counted() {
    local status=0
    "$@" | tee "$log" || status=1
    # "NN% tests passed, F tests failed out of T"
    local line total failures
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    failures=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + ${total:-0} - ${failures:-0}))
    failed=$((failed + ${failures:-0}))
    [ "$status" -eq 0 ] || overall=1
}
overall=0

run_preset default
run_preset debug
run_preset tsan

echo "== fuzzing"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
tools/fuzz.sh build/fuzz 60 || overall=1

counted tools/windows-check.sh

echo "tests: $passed passed, $failed failed"
exit "$overall"
