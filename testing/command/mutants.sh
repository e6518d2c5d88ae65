#!/usr/bin/env bash
# Breaks the code on purpose, one mutant of tests/mutants.txt at a time, and checks that the tests
# named for it notice. The release build's objects are reused: for each mutant only the mutated
# source file is compiled again (with the release build's own command, from a scratch copy in
# <build>/mutants/<name>/) and the named test programs are linked again beside it; the release
# build itself and the source tree are left as they are, so mutants may run side by side.
#
#   testing/command/mutants.sh                        every mutant, after building the default preset's tests
#   testing/command/mutants.sh NAME...                only these
#   testing/command/mutants.sh --build-dir DIR NAME   in a release build that is already built (how CTest
#                                           runs each mutant as a test of its own)
#
# A mutant is caught when at least one of the tests named for it fails; those that let it through
# are listed. Exits non-zero when a mutant survives, when a mutant's text is no longer found
# exactly once in its file or the mutated code does not build, or when a named test fails without
# any mutant.
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD

list=tests/mutants.txt
build=
# Standing alone, the script first runs the named tests on the unbroken code: a failure under the
# mutant proves nothing when they fail without it. Under CTest (--build-dir) each of them is a
# test of its own in the same run, whose failure fails the run, so the script does not run them
# twice.
check_unbroken=1
if [ "${1:-}" = --build-dir ]; then
    build=$(cd "$2" && pwd)
    check_unbroken=0
    shift 2
fi
# A test that hangs under a mutant counts as catching it once this has passed.
test_timeout=120s

# --- the list -------------------------------------------------------------------------------
# Blocks separated by blank lines; "#" starts a comment line. In from: and to:, \n stands for a
# line break; the text after "from: " holds no comment and must occur exactly once in the file's
# code, its comments left out (testing/command/mutant-apply.py); "to:" alone deletes it.
names=() files=() froms=() tos=() catches=() tools=()
flush() {
    [ -n "$name" ] || return 0
    names+=("$name") files+=("$file") froms+=("$from") tos+=("$to") catches+=("$catch")
    tools+=("$tool")
    name='' file='' from='' to='' catch='' tool=''
}
name='' file='' from='' to='' catch='' tool=''
while IFS= read -r line || [ -n "$line" ]; do
    case $line in
    '#'*) ;;
    '') flush ;;
    'name: '*) name=${line#name: } ;;
    'file: '*) file=${line#file: } ;;
    'from: '*) from=${line#from: } ;;
    'to:' | 'to: '*) to=${line#to:} to=${to# } ;;
    'catch: '*) catch+="${line#catch: }"$'\n' ;;
    'tool: '*) tool+="${line#tool: }"$'\n' ;;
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


# --- the release build ----------------------------------------------------------------------
targets() { # the test executables named by the selected mutants' catch lines
    for i in "$@"; do
        while read -r binary _; do
            [ -n "$binary" ] && echo "$binary"
        done <<<"${catches[$i]}"
    done | sort -u
}
if [ -z "$build" ]; then
    build=$source/build/default
    mapfile -t all_targets < <(targets "${selected[@]}")
    echo "== release build of ${all_targets[*]}"
    cmake --preset default >/dev/null
    cmake --build --preset default --target "${all_targets[@]}" >/dev/null
fi

built() { ninja -C "$build" "$@"; }
# The ninja path of a test executable, from its name.
binary_path() {
    built -t targets all | sed -nE "s#^(([^:]*/)?$1): .*_LINKER__.*#\1#p" | head -n 1
}
# A test that is not a linked program is a launcher script the build generated under the same
# name (the accessibility test); its path in the build, from its name.
launcher_path() {
    find "$build/tests" -name mutants -prune -o -type f -name "$1" -print | head -n 1
}
# Where a named test program is: the linked program or else the launcher.
program_path() {
    local path
    path=$(binary_path "$1")
    if [ -n "$path" ]; then echo "$build/$path"; else launcher_path "$1"; fi
}
# What ninja builds from an input: the outputs listed by its query.
outputs_of() {
    built -t query "$1" | awk '/^  outputs:/ { on = 1; next } /^  [a-z]/ { on = 0 } on { print $1 }'
}

# Compiles mutant i's file into its scratch folder and links each named test program again with
# it; prints nothing, fails with the compiler's or linker's message in $scratch/build.log.
build_mutant() {
    local i=$1 object objects command archive member
    objects=$(outputs_of "$source/${files[$i]}")
    [ -n "$objects" ] || { echo "${files[$i]} is not compiled in $build"; return 1; }
    local -A replaced=() # release path -> scratch path, for the link lines
    for object in $objects; do
        mkdir -p "$scratch/objects/$(dirname "$object")"
        command=$(built -t commands -s "$object")
        # Every mention of the object (its output and its dependency file) goes to the scratch
        # folder; includes beside the file are still found where the file came from.
        command=${command//"$object"/"$scratch/objects/$object"}
        command=${command//" -c $source/${files[$i]}"/" -iquote $(dirname "$source/${files[$i]}") -c $tree/${files[$i]}"}
        (cd "$build" && sh -c "$command")
        replaced[$object]=$scratch/objects/$object
        # A library that holds the object gets a scratch copy with the object replaced.
        for archive in $(outputs_of "$object"); do
            [[ $archive == *.a ]] || continue
            member=$(basename "$object")
            [ "$(ar t "$build/$archive" | grep -cxF "$member")" -eq 1 ] ||
                { echo "$archive holds $member more than once"; return 1; }
            mkdir -p "$scratch/objects/$(dirname "$archive")"
            cp "$build/$archive" "$scratch/objects/$archive"
            ar r "$scratch/objects/$archive" "$scratch/objects/$object"
            replaced[$archive]=$scratch/objects/$archive
        done
    done
    local binary path launcher program
    mkdir -p "$scratch/bin"
    while read -r binary; do
        path=$(binary_path "$binary")
        if [ -n "$path" ]; then
            relink "$path" "$scratch/bin/$binary"
            continue
        fi
        # A launcher: the programs of this build that it starts are linked again into the scratch
        # folder, and a copy of it names them there.
        launcher=$(launcher_path "$binary")
        [ -n "$launcher" ] || { echo "no test program or launcher named $binary in $build"; return 1; }
        cp "$launcher" "$scratch/bin/$binary"
        while read -r program; do
            path=${program#"$build/"}
            mkdir -p "$scratch/bin/programs"
            relink "$path" "$scratch/bin/programs/$(basename "$path")" || continue
            sed -i "s#'$program'#'$scratch/bin/programs/$(basename "$path")'#g" "$scratch/bin/$binary"
        done < <(grep -oE "'$build/[^']+'" "$launcher" | tr -d "'" | sort -u)
    done < <(targets "$i")
    # The tools the named tests start are linked again too, and handed to them (tool_variable).
    while read -r program; do
        [ -n "$program" ] || continue
        path=$(binary_path "$program")
        [ -n "$path" ] || { echo "no program named $program in $build"; return 1; }
        mkdir -p "$scratch/bin/programs"
        relink "$path" "$scratch/bin/programs/$program"
    done <<<"${tools[$i]}"
}

# The variable through which a test takes a tool of the build in place of the one it was built
# with (BUILT_PROGRAM in testing/real_parts/child_process.h): thrumlet-scan, THRUMLET_SCAN_PATH.
tool_variable() {
    local upper=${1^^}
    echo "${upper//-/_}_PATH"
}

# Links the program at ninja path $1 again as $2 with the mutated objects and libraries in
# place of the release build's; fails when the build has no link step for $1.
relink() {
    local link from
    # The link step alone, without the test discovery that follows it.
    link=$(built -t commands -s "$1" 2>/dev/null | sed 's/ && /\n/g' | grep -F -- "-o $1 " | head -n 1)
    [ -n "$link" ] || return 1
    link="${link//" -o $1 "/" -o $2 "} " # a library last on the line is replaced too
    for from in "${!replaced[@]}"; do
        link=${link//" $from "/" ${replaced[$from]} "}
    done
    (cd "$build" && sh -c "$link")
}

# Runs every catch line of mutant i with the programs of a folder (the release build's when
# none); prints the lines that passed.
passing_catches() {
    local binary filter program
    while read -r binary filter; do
        [ -n "$binary" ] || continue
        program=$(program_path "$binary")
        local folder
        folder=$(dirname "$program")
        local tool given=()
        if [ -n "${2:-}" ]; then
            program=$2/$binary
            while read -r tool; do
                [ -z "$tool" ] || given+=("$(tool_variable "$tool")=$2/programs/$tool")
            done <<<"${tools[$1]}"
        fi
        if (cd "$folder" &&
            env "${given[@]}" timeout "$test_timeout" "$program" --gtest_filter="$filter") \
            >"$scratch/last-test.log" 2>&1; then
            echo "$binary $filter"
        fi
    done <<<"${catches[$1]}"
}

# --- the mutants ----------------------------------------------------------------------------
caught=0
survived=0
stale=0
for i in "${selected[@]}"; do
    start=$SECONDS
    scratch=$build/mutants/${names[$i]}
    tree=$scratch/tree
    rm -rf "$scratch"
    mkdir -p "$tree/$(dirname "${files[$i]}")"
    from=${froms[$i]//\\n/$'\n'}
    to=${tos[$i]//\\n/$'\n'}
    expected=$(grep -c . <<<"${catches[$i]}")
    # The mutated file, written beside the scratch build; its text is looked for in the code
    # alone, so that no comment, edited or not, decides where or whether it applies.
    if ! applied=$(python3 "$source/testing/command/mutant-apply.py" "$source/${files[$i]}" "$from" "$to" \
        "$tree/${files[$i]}"); then
        outcome="DOES NOT APPLY ($applied)"
        stale=$((stale + 1))
    elif [ "$check_unbroken" -eq 1 ] &&
        [ "$(passing_catches "$i" | grep -c . || true)" -ne "$expected" ]; then
        outcome="A NAMED TEST FAILS WITHOUT THE MUTANT (see $scratch/last-test.log)"
        stale=$((stale + 1))
    else
        if ! build_mutant "$i" >"$scratch/build.log" 2>&1; then
            # A mutant that does not build shows nothing about the tests: the list needs mending.
            outcome="DOES NOT BUILD (see $scratch/build.log)"
            stale=$((stale + 1))
        else
            passed=$(passing_catches "$i" "$scratch/bin")
            if [ "$(grep -c . <<<"$passed" || true)" -lt "$expected" ]; then
                outcome=caught
                caught=$((caught + 1))
                [ -z "$passed" ] || outcome+=", though $(paste -sd ';' <<<"$passed") passed"
            else
                outcome="SURVIVED: every named test passed"
                survived=$((survived + 1))
            fi
        fi
    fi
    echo "  ${names[$i]}: $outcome ($((SECONDS - start)) s)"
done

echo "mutants: $caught caught, $survived survived, $stale no longer apply"
[ "$survived" -eq 0 ] && [ "$stale" -eq 0 ]
