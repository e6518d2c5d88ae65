#!/usr/bin/env bash
# The README and docs/ point only at what is there: every relative link and image, every path of
# the tree they name in backticks (a command's first word included), every docs/ page linked from
# the README, and the benchmark table naming exactly the benchmark programs of bench/.
#   tests/docs/docs_check.sh
set -uo pipefail
cd "$(dirname "$0")/../.."

failures=0
fail() {
    echo "$1: $2" >&2
    failures=$((failures + 1))
}

for page in README.md docs/*.md; do
    folder=$(dirname "$page")
    # Links and images: ](target), without a web address or an anchor.
    while IFS= read -r target; do
        [ -e "$folder/${target%%#*}" ] || fail "$page" "links to $target, which is not there"
    done < <(grep -o '](\([^)]*\))' "$page" | sed 's/^](//; s/)$//' | grep -vE '^(https?:|mailto:|#)')
    # Paths of the tree in backticks; placeholders and patterns (<x>, *, N) are left alone.
    while IFS= read -r path; do
        [[ "$path" == *[\<\>\*]* ]] && continue
        [ -e "$path" ] || fail "$page" "names $path, which is not there"
    done < <(grep -o '`[^`]*`' "$page" | tr -d '`' | awk '{ print $1 }' |
        grep -E '^(src|tests|testing|tools|demo|bench|fuzz|cmake|data|docs|\.ci)/' | sort -u)
done

for page in docs/*.md; do
    grep -qF "]($page)" README.md || fail README.md "does not link to $page"
done

programs=$(find bench -name 'bench_*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
rows=$(grep -o '^| `bench_[a-z_]*`' docs/benchmarks.md | sed 's/^| `//; s/`$//' | sort -u)
if [ "$programs" != "$rows" ]; then
    fail docs/benchmarks.md "the table's benchmarks differ from bench/'s programs:
$(diff <(echo "$programs") <(echo "$rows") | grep '^[<>]' | sed 's/^</  no row:/; s/^>/  no program:/')"
fi

[ "$failures" -eq 0 ]
