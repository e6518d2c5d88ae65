#!/usr/bin/env bash
# Builds Thrumlet and runs it on this desktop; without a desktop session, runs the headless demo.
# Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set): running the headless" >&2
    echo "demo instead (tools/demo.sh), which draws a run into build/default/demo/demo.png." >&2
    exec tools/demo.sh
fi

tools/install-deps.sh app
cmake --preset app >/dev/null
cmake --build --preset app --target thrumlet
exec build/app/src/app/thrumlet "$@"
