#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from icons/thrumlet.svg; run after editing it.
set -euo pipefail
cd "$(dirname "$0")/icons"
for size in 16 24 32 48 256; do
    mkdir -p "$size"
    rsvg-convert --width "$size" --height "$size" thrumlet.svg --output "$size/thrumlet.png"
done
