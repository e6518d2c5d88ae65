#!/usr/bin/env bash
# Builds and runs the whole test suite: formatting, the release build's tests, the Debian package
# check, the sanitizer builds' tests and a bounded fuzzing run. Installs what it needs first.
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

# A step that counts as one test: passed when its status is 0.
counted_once() {
    if [ "$1" -eq 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        overall=1
    fi
}

# One whole application session (the window on the offscreen platform, Start, a pulse asked for
# by the command-line tool, Stop, close) under valgrind: no block of the project's own may be
# definitely lost. The suppressions cover only what third-party libraries keep for the process.
run_valgrind_session() {
    echo "== valgrind leak check of one application session"
    local status=0
    QT_QPA_PLATFORM=offscreen valgrind --leak-check=full --errors-for-leak-kinds=definite \
        --error-exitcode=1 --suppressions=testing/suppressions/valgrind.supp \
        build/default/tests/app/test_app --gtest_filter=AppSession.StartARequestedPulseStopAndClose \
        2>&1 | tee "$log" || status=1
    # A filter that matches nothing passes too: the session must have run.
    grep -q '^\[  PASSED  \] 1 test\.' "$log" || status=1
    counted_once "$status"
}

# Deliberate breaks of the code (tests/mutants.txt): each one caught counts as a passed test, each
# one that survives or no longer applies as a failed one.
run_mutants() {
    echo "== mutants"
    local status=0
    tools/mutants.sh 2>&1 | tee "$log" || status=1
    # "mutants: C caught, S survived, N no longer apply"
    local line caught survived stale
    line=$(grep -E '^mutants: [0-9]+ caught, [0-9]+ survived, [0-9]+ no longer apply' "$log" |
        tail -n 1)
    if [ -z "$line" ]; then
        failed=$((failed + 1))
    else
        read -r caught survived stale < <(sed -E 's/[^0-9]+/ /g' <<<"$line")
        passed=$((passed + caught))
        failed=$((failed + survived + stale))
    fi
    [ "$status" -eq 0 ] || overall=1
}

# The Debian package made from the release build: built, linted, installed, run and purged.
run_package_check() {
    echo "== Debian package"
    local status=0
    tools/package-check.sh || status=1
    counted_once "$status"
}

run_preset default
run_mutants
run_valgrind_session
run_package_check
run_preset debug
run_preset tsan

echo "== fuzzing"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
tools/fuzz.sh build/fuzz 60 || overall=1

counted tools/windows-check.sh

echo "tests: $passed passed, $failed failed"
exit "$overall"
