#!/usr/bin/env bash
# Prints every step's result and the closing tally of the test command, from CTest's own JUnit
# results: the steps' (STEPS/junit.xml) and, for a step that ran a preset's tests, those tests'
# (STEPS/junit/<step>.xml), counted one by one. A step that failed counts as one failed test more
# when none of its own tests failed (a check after its tests, or a run that ended early). Skipped
# and disabled tests count neither way and are listed. Beside each step's time, the processor time
# its processes took (STEPS/times/<step>, user and system seconds), where the step wrote it, and
# their sum; below it, what the step left to say (STEPS/notes/<step>). Exits non-zero when
# anything failed.
#   testing/command/tally.sh STEPS
set -uo pipefail
steps=$1

# One line per test case: result, seconds, name; result is passed, failed or skipped.
cases() {
    awk '
    function attr(line, key) {
        if (match(line, " " key "=\"[^\"]*\"")) {
            value = substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
            gsub(/&lt;/, "<", value); gsub(/&gt;/, ">", value); gsub(/&quot;/, "\"", value)
            gsub(/&apos;/, "\047", value); gsub(/&amp;/, "\\&", value)
            return value
        }
        return ""
    }
    /^[ \t]*<testcase / { name = attr($0, "name"); time = attr($0, "time"); status = attr($0, "status"); why = "" }
    /^[ \t]*<skipped / { why = attr($0, "message") }
    /^[ \t]*<\/testcase>/ {
        result = "failed"
        if (status == "run") result = "passed"
        else if (status == "disabled" || why ~ /^SKIP_/ || why == "Disabled") result = "skipped"
        printf "%s\t%d\t%s\t%s\n", result, time + 0.5, name, why
    }' "$1"
}

if [ ! -s "$steps/junit.xml" ]; then
    echo "the steps' results ($steps/junit.xml) were not written"
    echo "tests: 0 passed, 1 failed"
    exit 1
fi

# m:ss of a number of seconds.
clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

# The processor time a step wrote, in whole seconds; empty when it wrote none.
processor_seconds() {
    [ -s "$steps/times/$1" ] && awk '{ printf "%d", $1 + $2 + 0.5 }' "$steps/times/$1"
}

passed=0
failed=0
processor=0
skipped=()
echo "== results: step, result, time, processor time, the tests inside"
while IFS=$'\t' read -r result seconds step why; do
    inside=""
    failures=()
    if [ -f "$steps/junit/$step.xml" ]; then
        p=0 f=0
        while IFS=$'\t' read -r r _ name reason; do
            case $r in
            passed) p=$((p + 1)) ;;
            failed) f=$((f + 1)) && failures+=("$name${reason:+ ($reason)}") ;;
            skipped) skipped+=("$step: $name${reason:+ ($reason)}") ;;
            esac
        done < <(cases "$steps/junit/$step.xml")
        inside="$p passed, $f failed"
        if [ "$result" = failed ] && [ "$f" -eq 0 ]; then
            f=1 && failures+=("$step itself")
        fi
        passed=$((passed + p))
        failed=$((failed + f))
    else
        case $result in
        passed) passed=$((passed + 1)) ;;
        failed) failed=$((failed + 1)) ;;
        skipped) skipped+=("$step${why:+ ($why)}") ;;
        esac
        [ "$result" != failed ] || [ -z "$why" ] || inside="not run: $why"
    fi
    used=$(processor_seconds "$step")
    processor=$((processor + ${used:-0}))
    printf '  %-28s %-8s %6s %6s  %s\n' "$step" "$result" "$(clock "$seconds")" \
        "${used:+$(clock "$used")}" "$inside"
    for name in "${failures[@]}"; do
        echo "      failed: $name"
    done
    [ ! -s "$steps/notes/$step" ] || sed 's/^/      /' "$steps/notes/$step"
done < <(cases "$steps/junit.xml")
for name in "${skipped[@]}"; do
    echo "  skipped: $name"
done

echo "processor time of the steps: $(clock "$processor")"
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
