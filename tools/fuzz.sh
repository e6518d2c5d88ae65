#!/usr/bin/env bash
# Runs every fuzz target in a build folder, the bounded time shared equally between them; fails on
# any finding. A target with a seeds_for_<target> program beside it starts from the seeds that
# program writes. Leak checks pass over only what testing/suppressions/lsan.supp names.
#   tools/fuzz.sh <build-dir> <seconds in all>
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-60}
tree=$(cd "$(dirname "$0")/.." && pwd)
export LSAN_OPTIONS="suppressions=$tree/testing/suppressions/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
shopt -s nullglob
targets=()
for target in "$build"/fuzz/fuzz_*; do
    [ -x "$target" ] && targets+=("$target")
done
[ ${#targets[@]} -gt 0 ] || exit 0
each=$((seconds / ${#targets[@]}))
[ "$each" -gt 0 ] || each=1
for target in "${targets[@]}"; do
    name=$(basename "$target")
    mkdir -p "$corpus/$name"
    seeds=$build/fuzz/seeds_for_$name
    [ ! -x "$seeds" ] || "$seeds" "$corpus/$name"
    echo "-- $name for ${each}s"
    "$target" -max_total_time="$each" -print_final_stats=1 "$corpus/$name" 2>&1 | tail -n 12
done
