#!/usr/bin/env bash
# Builds Thrumlet and runs it on this desktop. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Thrumlet is a desktop application: run it in a graphical session" >&2
    echo "(neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    exit 1
fi

tools/install-deps.sh app
cmake --preset app >/dev/null
cmake --build --preset app --target thrumlet
exec build/app/src/app/thrumlet "$@"
