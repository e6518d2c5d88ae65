#!/usr/bin/env bash
# Builds and runs the whole test suite: formatting, the release build's tests, the sanitizer
# builds' tests and a bounded fuzzing run. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh test

echo "== formatting"
mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"

run_preset() {
    echo "== $1 build"
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    echo "== $1 tests"
    ctest --preset "$1" "${@:2}"
}

run_preset default
run_preset debug
run_preset tsan

echo "== fuzzing"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
tools/fuzz.sh build/fuzz 60
