#!/usr/bin/env bash
# Checks the test command itself: in a scratch copy of the tree (build/test-command-check/tree)
# it breaks one thing at a time on purpose and runs tools/test.sh on a few steps and tests. Each
# time the command must go on past the failure, name what failed, print the closing tally and exit
# non-zero, while the steps and tests that were not broken still pass.
#   1. a build: the windows-i686 preset gets a compiler flag that does not exist;
#   2. a test: a release test program gets a test that fails;
#   3. a mutant: the first mutant's text is no longer in its file;
#   4. a Windows test: the 32-bit tests under Wine get a test that fails;
#   5. a Windows test that never ends, the step under Wine held to a short time-out: once CTest
#      has ended the step, nothing it started inside the clean root is left running.
# The scratch copy keeps its builds between runs, so a second run rebuilds only what changed.
#   testing/command/self-check.sh [CASE]...   all five, or only the numbered ones
set -euo pipefail
cd "$(dirname "$0")/../.."

scratch=$PWD/build/test-command-check
tree=$scratch/tree
failures=0
cases=("$@")
[ $# -gt 0 ] || cases=(1 2 3 4 5)
wanted() { [[ " ${cases[*]} " == *" $1 "* ]]; }

# A fresh copy of the tree as it is now (uncommitted changes too), its own git repository so that
# the formatting step lists its files; builds under its build/ are kept.
copy_tree() {
    mkdir -p "$tree"
    find "$tree" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
    git ls-files -co --exclude-standard -z | while IFS= read -r -d '' path; do
        [ ! -f "$path" ] || printf '%s\0' "$path"
    done | tar --null -T - -cf - | tar -xf - -C "$tree"
    (cd "$tree" && git init -q && git add -A)
}

# Runs the command in the copy; checks its status, its closing line and that each given pattern
# appears in what it printed.
expect() {
    local what=$1 log=$scratch/$2.log status=0
    shift 2
    echo "== $what"
    (cd "$tree" && tools/test.sh "${run[@]}") >"$log" 2>&1 || status=$?
    sed -n '/^== results/,$p' "$log"
    local problems=()
    [ "$status" -ne 0 ] || problems+=("the command exited 0")
    [ "$(tail -n 1 "$log")" = "$(grep -xE 'tests: [0-9]+ passed, [1-9][0-9]* failed' "$log" | tail -n 1)" ] ||
        problems+=("the last line is not the tally with a failure")
    for pattern in "$@"; do
        grep -qE -- "$pattern" "$log" || problems+=("no line matches: $pattern")
    done
    if [ ${#problems[@]} -eq 0 ]; then
        echo "-- as expected (exit status $status; the whole output is in $log)"
    else
        printf -- '-- NOT AS EXPECTED: %s\n' "${problems[@]}"
        failures=$((failures + 1))
    fi
}

echo "== scratch copy in $tree"
if wanted 1; then
copy_tree
# The windows-i686 preset's compiler gets an option it does not know.
sed -i '/mingw-i686.cmake/{n;s|{"THRUMLET_BUILD_TESTS": "OFF"}|{"THRUMLET_BUILD_TESTS": "OFF", "CMAKE_CXX_FLAGS": "-fno-such-option-on-purpose"}|}' \
    "$tree/CMakePresets.json"
grep -q no-such-option-on-purpose "$tree/CMakePresets.json"
run=(--steps '^(format|build\.windows-i686|windows\.exe|build\.default|tests\.default)$' --tests '^PacketScanTest\.')
expect "1. a build broken on purpose" build \
    '^ +build\.windows-i686 +failed' '^ +windows\.exe +failed .*not run' \
    '^ +build\.default +passed' '^ +tests\.default +passed .*[1-9][0-9]* passed, 0 failed' \
    '^ +format +passed'
# Its cache keeps the flag after the preset has lost it again: the later cases need that build.
rm -rf "$tree/build/windows-i686"
fi

if wanted 2; then
copy_tree
printf '\nTEST(BrokenOnPurpose, Fails) { FAIL() << "broken on purpose"; }\n' \
    >>"$tree/tests/app/scan/packet_scan_test.cpp"
run=(--steps '^(build\.default|tests\.default)$' --tests '^(PacketScanTest\.|BrokenOnPurpose\.)')
expect "2. a test broken on purpose" test \
    '^ +tests\.default +failed .*[1-9][0-9]* passed, 1 failed' 'failed: BrokenOnPurpose\.Fails'
fi

if wanted 3; then
copy_tree
first=$(sed -n 's/^name: //p' tests/mutants.txt | head -n 1)
second=$(sed -n 's/^name: //p' tests/mutants.txt | sed -n 2p)
awk '!done && /^from: / { print "from: text that is in no file, on purpose"; done = 1; next } { print }' \
    tests/mutants.txt >"$tree/tests/mutants.txt"
run=(--steps '^(build\.default|checks\.default)$' --tests "^mutant\\.($first|$second)\$")
expect "3. a mutant's text broken on purpose" mutant \
    '^ +checks\.default +failed .*1 passed, 1 failed' "failed: mutant\\.$first\$"
fi

windows_steps='^(root\.wine|build\.windows-i686-tests|tests\.windows-i686-tests)$'
if wanted 4; then
copy_tree
printf '\nTEST(BrokenOnPurpose, Fails) { FAIL() << "broken on purpose"; }\n' \
    >>"$tree/tests/windows/kernel_services_test.cpp"
run=(--steps "$windows_steps")
expect "4. a Windows test broken on purpose" windows-test \
    '^ +tests\.windows-i686-tests +failed .*[1-9][0-9]* passed, 1 failed' \
    'failed: BrokenOnPurpose\.Fails' '^ +Wine: wine-10\.'
fi

if wanted 5; then
copy_tree
printf '\nTEST(HangsOnPurpose, Sleeps) { Sleep(INFINITE); }\n' \
    >>"$tree/tests/windows/kernel_services_test.cpp"
echo 'set_tests_properties(tests.windows-i686-tests PROPERTIES TIMEOUT 60)' \
    >>"$tree/testing/command/CMakeLists.txt"
# Every process of this run inside the root carries the mark (tools/wine-root.sh passes THRUMLET_*
# variables on), so that sessions of other runs on this machine are told apart.
mark=$$-$RANDOM
export THRUMLET_CHECK_MARK=$mark
run=(--steps "$windows_steps")
expect "5. a Windows test that never ends" windows-hang '^ +tests\.windows-i686-tests +failed'
unset THRUMLET_CHECK_MARK
sleep 1 # the kernel ends a namespace's processes as its first one goes, not in the same instant
left=$(grep -lasF "THRUMLET_CHECK_MARK=$mark" /proc/[0-9]*/environ | cut -d/ -f3 || true)
if [ -n "$left" ]; then
    echo "-- NOT AS EXPECTED: left running after the time-out:"
    ps -o pid,args -p "$(echo $left | tr ' ' ,)" || true
    failures=$((failures + 1))
else
    echo "-- nothing of the run left running in the root (so nothing left mounted: a namespace's mounts go with its last process)"
fi
fi

if [ "$failures" -eq 0 ]; then
    echo "test-command-check: each time the command went on, named what failed and exited non-zero"
else
    echo "test-command-check: $failures of ${#cases[@]} runs were not as expected"
    exit 1
fi
