#!/usr/bin/env bash
# Builds the release preset and runs every benchmark, printing their figures. The end-to-end
# benchmarks start a private sound server and virtual gamepads of their own.
#   tools/bench.sh            full runs (about 32 minutes: the memory run alone takes 10, the cost
#                             run's six phases of a minute each on two servers 7, the desktop
#                             cost's eight 9, the scan's forecast beside live runs 1.5)
#   tools/bench.sh --quick    shorter cost and memory runs (about 9 minutes)
# Last, the Windows build's latency under Wine 10 in the clean root (bench/windows/; needs root):
# 200 jumps, about 90 seconds. It measures Wine's WASAPI on PulseAudio, not Windows.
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
    bench_running_cost | bench_desktop_cost) arguments=("--seconds=$cost_seconds") ;;
    bench_memory_growth) arguments=("--seconds=$memory_seconds") ;;
    esac
    echo "== $name ${arguments[*]}"
    "$bench" "${arguments[@]}" || status=1
    echo
done

echo "== bench_wine_latency (Windows build, $(tools/wine-root.sh --version 2>/dev/null || echo 'no Wine root'))"
if [ "$(id -u)" -ne 0 ]; then
    echo "  skipped: Wine 10 runs in a clean root, which needs root"
else
    cmake --preset windows-i686-tests >/dev/null
    cmake --build --preset windows-i686-tests --target bench_wine_latency
    tools/wine-root.sh build/windows-i686-tests/bench/windows/bench_wine_latency.exe --jumps=200 ||
        status=1
fi
exit "$status"
