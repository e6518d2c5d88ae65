#!/usr/bin/env bash
# Takes screenshots of the main window and the About box on a virtual X server, with real fonts
# and a window manager drawing the frames, into docs/. Fails unless each picture shows text where
# the window has text and none where it has none, so a blank or glyph-less window never passes.
#   tools/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh demo
cmake --preset default >/dev/null
cmake --build --preset default --target thrumlet >/dev/null
app=build/default/src/app/thrumlet

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A private X server on the first free display, with its own authority file.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp -auth "$work/xauth" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=$(cat "$work/display")
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
export XAUTHORITY="$work/xauth"
export XDG_RUNTIME_DIR="$work"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
# The window manager is up once it has announced itself on the root window.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

"$app" &
app_pid=$!
pids+=("$app_pid")

# The window whose title is exactly $1, waited for at most 20 s.
window_named() {
    timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1
}

# Dark pixels of image $1 inside the rectangle given as fractions of its size ($2 $3 $4 $5 =
# left top right bottom), the same whatever the font size.
dark_pixels() {
    local size width height
    size=$(identify -format '%w %h' "$1")
    width=${size% *}
    height=${size#* }
    local x0 y0 x1 y1
    x0=$(awk -v w="$width" -v f="$2" 'BEGIN { printf "%d", w * f }')
    y0=$(awk -v h="$height" -v f="$3" 'BEGIN { printf "%d", h * f }')
    x1=$(awk -v w="$width" -v f="$4" 'BEGIN { printf "%d", w * f }')
    y1=$(awk -v h="$height" -v f="$5" 'BEGIN { printf "%d", h * f }')
    convert "$1" -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage -colorspace Gray \
        -threshold 40% -negate -format '%[fx:int(mean * w * h + 0.5)]' info:
}

# Fails unless image $1 has at least 15 dark pixels in region $2 and none in region $3.
expect_text() {
    local inside outside
    # shellcheck disable=SC2086
    inside=$(dark_pixels "$1" $2)
    # shellcheck disable=SC2086
    outside=$(dark_pixels "$1" $3)
    if [ "$inside" -lt 15 ] || [ "$outside" -ne 0 ]; then
        echo "$1: no text drawn ($inside dark pixels where the text is, $outside elsewhere)" >&2
        exit 1
    fi
}

main=$(window_named 'Thrumlet v1\.1\.0\.0')
xdotool windowactivate --sync "$main"
sleep 0.5 # let the first frame reach the screen
import -window "$main" "$work/main-client.png"
import -window "$main" -frame docs/main-window.png
# The template in dialog units: Start/Stop at 7,7 193x38 and Exit at 150,49 50x14 of 207x70.
# Text: the middle of Start/Stop. None: between the two buttons' rows, left of Exit.
expect_text "$work/main-client.png" "0.30 0.20 0.70 0.55" "0.10 0.66 0.65 0.69"

# The About box, from the window menu that the Menu key opens, by its mnemonic.
xdotool key Menu
sleep 0.5
xdotool key a
about=$(window_named 'About Thrumlet')
xdotool windowactivate --sync "$about"
sleep 0.5
import -window "$about" "$work/about-client.png"
import -window "$about" -frame docs/about-box.png
# Text: the version line at 42,14 114x8 of 207x62. None: below the icon, left of OK.
expect_text "$work/about-client.png" "0.21 0.23 0.74 0.35" "0.05 0.70 0.60 0.95"
xdotool key Escape
timeout 10 bash -c 'while xdotool search --onlyvisible --name "^About Thrumlet$" >/dev/null; do
    sleep 0.1
done'

# Alt+F4 closes the main window through the window manager; the application then ends.
xdotool windowactivate --sync "$main"
kill -0 "$app_pid"
xdotool key alt+F4
timeout 10 tail --pid="$app_pid" -f /dev/null
echo "docs/main-window.png and docs/about-box.png taken"
