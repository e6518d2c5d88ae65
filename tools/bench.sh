#!/usr/bin/env bash
# Builds the release preset and runs every benchmark, printing their figures. The end-to-end
# benchmarks start a private sound server and virtual gamepads of their own.
#   tools/bench.sh            full runs (about 21 minutes: the memory run alone takes 10, the cost
#                             run's six phases of a minute each on two servers 7)
#   tools/bench.sh --quick    shorter cost and memory runs (about 5 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."

cost_seconds=60
memory_seconds=600
if [ "${1:-}" = --quick ]; then
    cost_seconds=10
    memory_seconds=60
fi

tools/install-deps.sh demo
cmake --preset default >/dev/null
cmake --build --preset default

status=0
for bench in build/default/bench/bench_*; do
    [ -x "$bench" ] || continue
    name=$(basename "$bench")
    arguments=()
    case "$name" in
    bench_running_cost) arguments=("--seconds=$cost_seconds") ;;
    bench_memory_growth) arguments=("--seconds=$memory_seconds") ;;
    esac
    echo "== $name ${arguments[*]}"
    "$bench" "${arguments[@]}" || status=1
    echo
done
exit "$status"
