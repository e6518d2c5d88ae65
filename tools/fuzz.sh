#!/usr/bin/env bash
# Runs the fuzz targets in a build folder (the debug preset's carries them), every one or those
# named, the bounded time shared equally between them; fails on any finding. A target with a
# seeds_for_<target> program beside it starts from the seeds that program writes. Leak checks pass
# over only what testing/suppressions/lsan.supp names. The debug build's tests run each target
# through it.
#   tools/fuzz.sh <build-dir> <seconds in all> [target...]
set -euo pipefail
build=${1:-build/debug}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
tree=$(cd "$(dirname "$0")/.." && pwd)
export LSAN_OPTIONS="suppressions=$tree/testing/suppressions/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
shopt -s nullglob
targets=()
if [ $# -gt 0 ]; then
    for name in "$@"; do
        [ -x "$build/fuzz/$name" ] || { echo "fuzz: no fuzz target $name in $build" >&2 && exit 2; }
        targets+=("$build/fuzz/$name")
    done
else
    for target in "$build"/fuzz/fuzz_*; do
        [ -x "$target" ] && targets+=("$target")
    done
fi
[ ${#targets[@]} -gt 0 ] || exit 0
each=$((seconds / ${#targets[@]}))
[ "$each" -gt 0 ] || each=1
for target in "${targets[@]}"; do
    name=$(basename "$target")
    mkdir -p "$corpus/$name"
    seeds=$build/fuzz/seeds_for_$name
    [ ! -x "$seeds" ] || "$seeds" "$corpus/$name"
    echo "-- $name for ${each}s"
    # One input that takes a minute is a hang to report, long before libFuzzer's own 20 minutes.
    "$target" -max_total_time="$each" -timeout=60 -print_final_stats=1 "$corpus/$name" 2>&1 | tail -n 12
done
