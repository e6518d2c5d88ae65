#!/usr/bin/env bash
# Shows Thrumlet's main job on a machine without a desktop: a private sound server, the window on
# Qt's offscreen platform and a virtual gamepad; Start is clicked, a generated clip of drum hits,
# quiet passages and music is played, Stop is clicked. Prints the pulses' timeline and draws the
# run into build/default/demo/demo.png (or FILE.png); with --update-docs also into docs/demo.png,
# the picture the documentation shows. Installs what it needs first.
#   tools/demo.sh [--update-docs] [--seconds S] [--out FILE.png]
set -euo pipefail
cd "$(dirname "$0")/.."

update_docs=0
picture=build/default/demo/demo.png
args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --update-docs) update_docs=1 ;;
    --out)
        [ $# -ge 2 ] || { echo "tools/demo.sh: --out needs a file" >&2; exit 2; }
        picture=$2
        shift
        ;;
    *) args+=("$1") ;;
    esac
    shift
done

# The demo is built with the real parts of testing/: the sound server, the player and the virtual pad.
tools/install-deps.sh demo
cmake --preset default >/dev/null
cmake --build --preset default --target thrumlet-demo >/dev/null
mkdir -p "$(dirname "$picture")"
build/default/demo/thrumlet-demo --out "$picture" "${args[@]}"
if [ "$update_docs" -eq 1 ]; then
    cp "$picture" docs/demo.png
    echo "docs/demo.png updated"
fi
