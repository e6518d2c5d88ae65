#!/usr/bin/env bash
# Configures and builds every combination of the build options (THRUMLET_BUILD_APP, _TESTS,
# _BENCH, _FUZZ, _DEMO), each in its own tree under build/options/, unoptimised to keep it short.
# The fuzz targets need clang, so the combinations with FUZZ on are built with it. Then builds the
# app preset from a copy of the tree without testing/, which the application alone must not
# need. Stops at the first combination that does not configure or build.
#   tools/build-options.sh [-jN]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${1:-}
mkdir -p build/options
for app in ON OFF; do
    for tests in ON OFF; do
        for bench in ON OFF; do
            for fuzz in OFF ON; do
                for demo in ON OFF; do
                    name=app-$app.tests-$tests.bench-$bench.fuzz-$fuzz.demo-$demo
                    dir=build/options/$name
                    compiler=()
                    [ "$fuzz" = ON ] && compiler=(-DCMAKE_CXX_COMPILER=clang++)
                    echo "== $name"
                    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE= "${compiler[@]}" \
                        -DTHRUMLET_BUILD_APP=$app -DTHRUMLET_BUILD_TESTS=$tests \
                        -DTHRUMLET_BUILD_BENCH=$bench -DTHRUMLET_BUILD_FUZZ=$fuzz \
                        -DTHRUMLET_BUILD_DEMO=$demo >"$dir.log" 2>&1 ||
                        { cat "$dir.log"; echo "build-options: $name does not configure"; exit 1; }
                    cmake --build "$dir" $jobs >>"$dir.log" 2>&1 ||
                        { tail -n 40 "$dir.log"; echo "build-options: $name does not build"; exit 1; }
                done
            done
        done
    done
done
echo "build-options: all 32 combinations configure and build"

# The tracked files only, as a fresh clone has them, less testing/.
echo "== app preset without testing/"
bare=build/options/without-testing
rm -rf "$bare"
mkdir -p "$bare"
git ls-files -z | grep -zv '^testing/' | xargs -0 cp --parents -t "$bare"
(cd "$bare" && cmake --preset app && cmake --build --preset app $jobs) >"$bare.log" 2>&1 ||
    { tail -n 40 "$bare.log"; echo "build-options: the app preset needs testing/"; exit 1; }
echo "build-options: the app preset builds without testing/"
