#!/usr/bin/env bash
# Breaks the code on purpose, one mutant of tests/mutants.txt at a time, and checks that the tests
# named for it notice. Works on a scratch copy of the tree (build/mutants/tree) with a build of its
# own (build/mutants/build), both kept between runs so that a second run rebuilds only what
# changed; every mutant is reverted before the next one is applied.
#
#   tools/mutants.sh            every mutant
#   tools/mutants.sh NAME...    only these
#
# A mutant is caught when at least one of the tests named for it fails; those that let it through
# are listed. Exits non-zero when a mutant survives, when a mutant's text is no longer found
# exactly once in its file or the mutated code does not build, or when a named test fails without
# any mutant.
set -euo pipefail
cd "$(dirname "$0")/.."

list=tests/mutants.txt
scratch=$PWD/build/mutants
tree=$scratch/tree
build=$scratch/build
# A test that hangs under a mutant counts as catching it once this has passed.
test_timeout=120s

# --- the list -------------------------------------------------------------------------------
# Blocks separated by blank lines; "#" starts a comment line. In from: and to:, \n stands for a
# line break; the text after "from: " must occur exactly once in the file; "to:" alone deletes it.
names=() files=() froms=() tos=() catches=()
flush() {
    [ -n "$name" ] || return 0
    names+=("$name") files+=("$file") froms+=("$from") tos+=("$to") catches+=("$catch")
    name='' file='' from='' to='' catch=''
}
name='' file='' from='' to='' catch=''
while IFS= read -r line || [ -n "$line" ]; do
    case $line in
    '#'*) ;;
    '') flush ;;
    'name: '*) name=${line#name: } ;;
    'file: '*) file=${line#file: } ;;
    'from: '*) from=${line#from: } ;;
    'to:' | 'to: '*) to=${line#to:} to=${to# } ;;
    'catch: '*) catch+="${line#catch: }"$'\n' ;;
    *) echo "mutants: $list: cannot read line: $line" >&2 && exit 2 ;;
    esac
done <"$list"
flush

selected=()
if [ $# -gt 0 ]; then
    for wanted in "$@"; do
        found=0
        for i in "${!names[@]}"; do
            [ "${names[$i]}" = "$wanted" ] && selected+=("$i") && found=1
        done
        [ "$found" -eq 1 ] || { echo "mutants: no mutant named $wanted" >&2 && exit 2; }
    done
else
    selected=("${!names[@]}")
fi

# --- the scratch copy -----------------------------------------------------------------------
# Files whose content is unchanged keep their time stamps, so the build stays incremental.
echo "== scratch copy in $tree"
mkdir -p "$tree"
git ls-files -co --exclude-standard -z | while IFS= read -r -d '' path; do
    [ -f "$path" ] || continue
    if ! cmp -s "$path" "$tree/$path"; then
        mkdir -p "$tree/$(dirname "$path")"
        cp -p "$path" "$tree/$path"
    fi
done

targets() { # the test executables named by the selected mutants' catch lines
    for i in "$@"; do
        while read -r binary _; do
            [ -n "$binary" ] && echo "$binary"
        done <<<"${catches[$i]}"
    done | sort -u
}
mapfile -t all_targets < <(targets "${selected[@]}")

echo "== scratch build"
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTHRUMLET_BUILD_BENCH=OFF \
    >/dev/null
cmake --build "$build" --target "${all_targets[@]}" >/dev/null

binary_path() {
    find "$build/tests" -maxdepth 2 -type f -name "$1" -perm -u+x | head -n 1
}

# Runs every catch line of mutant i; prints the lines that passed.
passing_catches() {
    while read -r binary filter; do
        [ -n "$binary" ] || continue
        if timeout "$test_timeout" "$(binary_path "$binary")" --gtest_filter="$filter" \
            >"$scratch/last-test.log" 2>&1; then
            echo "$binary $filter"
        fi
    done <<<"${catches[$1]}"
}

# The named tests must pass on the unbroken code, or a failure under a mutant proves nothing.
echo "== the named tests without mutants"
baseline_failed=0
for i in "${selected[@]}"; do
    passed=$(passing_catches "$i")
    expected=$(grep -c . <<<"${catches[$i]}")
    if [ "$(grep -c . <<<"$passed" || true)" -ne "$expected" ]; then
        echo "  ${names[$i]}: a named test fails without the mutant" >&2
        baseline_failed=1
    fi
done
[ "$baseline_failed" -eq 0 ] || exit 1

# --- the mutants ----------------------------------------------------------------------------
caught=0
survived=0
stale=0
for i in "${selected[@]}"; do
    start=$SECONDS
    target=$tree/${files[$i]}
    from=${froms[$i]//\\n/$'\n'}
    to=${tos[$i]//\\n/$'\n'}
    IFS= read -r -d '' original <"$target" || true
    rest=${original#*"$from"}
    if [ "$rest" = "$original" ] || [ "${rest#*"$from"}" != "$rest" ]; then
        echo "  ${names[$i]}: DOES NOT APPLY (its text is not in ${files[$i]} exactly once)"
        stale=$((stale + 1))
        continue
    fi
    printf '%s' "${original/"$from"/"$to"}" >"$target"
    mapfile -t own_targets < <(targets "$i")
    if ! cmake --build "$build" --target "${own_targets[@]}" >"$scratch/last-build.log" 2>&1; then
        # A mutant that does not build shows nothing about the tests: the list needs mending.
        outcome="DOES NOT BUILD (see $scratch/last-build.log)"
        stale=$((stale + 1))
    else
        passed=$(passing_catches "$i")
        if [ "$(grep -c . <<<"$passed" || true)" -lt "$(grep -c . <<<"${catches[$i]}")" ]; then
            outcome=caught
            caught=$((caught + 1))
            [ -z "$passed" ] || outcome+=", though $(paste -sd ';' <<<"$passed") passed"
        else
            outcome="SURVIVED: every named test passed"
            survived=$((survived + 1))
        fi
    fi
    printf '%s' "$original" >"$target"
    echo "  ${names[$i]}: $outcome ($((SECONDS - start)) s)"
done

echo "mutants: $caught caught, $survived survived, $stale no longer apply"
[ "$survived" -eq 0 ] && [ "$stale" -eq 0 ]
