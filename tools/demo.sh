#!/usr/bin/env bash
# Shows Thrumlet's main job on a machine without a desktop: a private sound server, the window on
# Qt's offscreen platform and a virtual gamepad; Start is clicked, a generated clip of drum hits,
# quiet passages and music is played, Stop is clicked. Prints the pulses' timeline and draws the
# run into docs/demo.png. Installs what it needs first.
#   tools/demo.sh [--seconds S] [--out FILE.png]
set -euo pipefail
cd "$(dirname "$0")/.."

# The demo is built with the real parts of testing/: the sound server, the player and the virtual pad.
tools/install-deps.sh demo
cmake --preset default >/dev/null
cmake --build --preset default --target thrumlet-demo >/dev/null
exec build/default/tools/demo/thrumlet-demo --out docs/demo.png "$@"
