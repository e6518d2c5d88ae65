#!/usr/bin/env bash
# Builds Thrumlet and runs it on this desktop. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh app
cmake --preset default -DTHRUMLET_BUILD_TESTS=OFF -DTHRUMLET_BUILD_BENCH=OFF >/dev/null
cmake --build --preset default --target thrumlet
exec build/default/src/app/thrumlet "$@"
