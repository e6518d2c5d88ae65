#!/usr/bin/env bash
# Runs every fuzz target in a build folder (the debug preset's carries them) for a bounded time
# each; fails on any finding. The debug build's tests run each target the same way.
#   tools/fuzz.sh <build-dir> <seconds>
set -euo pipefail
build=${1:-build/debug}
seconds=${2:-60}
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
shopt -s nullglob
for target in "$build"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    mkdir -p "$corpus/$name"
    echo "-- $name for ${seconds}s"
    "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus/$name" 2>&1 | tail -n 12
done
