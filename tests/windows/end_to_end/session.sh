# The parts of a Wine session the end-to-end tests drive Thrumlet.exe in, sourced by
# thrumlet_end_to_end.sh inside the Wine root: a display (Xvfb) of its own, a private sound server
# whose default sink is a null sink, the root's Wine prefix with a virtual desktop (so that Wine
# draws the frame, its caption and close box, and moves the keyboard focus as a window manager
# would), and the programs started in it. Every wait is bounded and names what never came.

session_dir=/tmp/thrumlet-e2e
sink=thrumlet_e2e
# Generous bounds, for a loaded machine: a first window takes Wine seconds.
window_bound=90
step_bound=20
# The screen, and Wine's desktop on it.
screen_width=800
screen_height=600

# On a failure the screen, the sound server's streams and the session's logs go to
# $THRUMLET_E2E_ARTIFACTS when it names a folder (the test's own, bound into the root), beside
# the screens a case took (snap).
fail() {
    failing=1
    echo "end-to-end: $*" >&2
    if [ -n "${THRUMLET_E2E_ARTIFACTS:-}" ] && [ -d "$session_dir" ]; then
        mkdir -p "$THRUMLET_E2E_ARTIFACTS"
        cp "$session_dir"/*.log "$session_dir"/*.out "$session_dir/Xvfb_screen0" \
            "$THRUMLET_E2E_ARTIFACTS/" 2>/dev/null || true
        pactl list source-outputs >"$THRUMLET_E2E_ARTIFACTS/source-outputs.txt" 2>&1 || true
        xwininfo -root -tree >"$THRUMLET_E2E_ARTIFACTS/windows.txt" 2>&1 || true
        ps -eo pid,stat,etimes,args >"$THRUMLET_E2E_ARTIFACTS/processes.txt" 2>&1 || true
        echo "end-to-end: the screen and the logs are in $THRUMLET_E2E_ARTIFACTS" >&2
    fi
    exit 1
}

# enter_root SCRIPT FILE... -- ARG...: runs SCRIPT again inside the Wine root with the ARGs, in a
# network of its own (X's abstract sockets belong to the network, so a display of another test can
# never stand in for this one's), the tree, each FILE's folder and the artifacts' folder bound in.
# Fails first when a FILE is not built or this is not root, as tools/clean-root.sh needs.
enter_root() {
    local script=$1 top
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
    local binds=(--bind "$top")
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        [ -f "$1" ] || fail "$1 is not built (the windows-i686 preset builds the programs)"
        binds+=(--bind "$(dirname "$1")")
        shift
    done
    shift
    [ -x "$top/tools/clean-root.sh" ] || fail "tools/clean-root.sh is missing"
    [ "$(id -u)" -eq 0 ] || fail "the Wine root needs root (tools/clean-root.sh)"
    if [ -n "${THRUMLET_E2E_ARTIFACTS:-}" ]; then
        mkdir -p "$THRUMLET_E2E_ARTIFACTS"
        # What an earlier run left there must not pass for this run's.
        find "$THRUMLET_E2E_ARTIFACTS" -maxdepth 1 -type f -delete
        binds+=(--bind "$THRUMLET_E2E_ARTIFACTS" --env THRUMLET_E2E_ARTIFACTS)
    fi
    exec "$top/tools/clean-root.sh" run wine --no-network "${binds[@]}" \
        --env THRUMLET_E2E_INSIDE=1 -- bash "$script" "$@"
}

# The screen as it is now, as NAME.xwd in the artifacts' folder (when there is one), for a
# person to look at.
snap() {
    [ -n "${THRUMLET_E2E_ARTIFACTS:-}" ] || return 0
    sleep 0.3 # the last paint
    cp "$session_dir/Xvfb_screen0" "$THRUMLET_E2E_ARTIFACTS/$1.xwd"
}

note() {
    echo "-- $*"
}

now_ms() {
    local t=$EPOCHREALTIME
    echo $((${t/./} / 1000))
}

# wait_for WHAT SECONDS COMMAND...: polls COMMAND every 50 ms until it succeeds; after SECONDS
# fails the test, naming WHAT.
wait_for() {
    local what=$1 bound=$2
    shift 2
    local deadline=$(($(now_ms) + bound * 1000))
    until "$@"; do
        [ "$(now_ms)" -lt "$deadline" ] || fail "$what never came (waited ${bound} s)"
        sleep 0.05
    done
}

# The sound server's own processes and Xvfb end with the root's namespace; Wine's server is told
# to end first, so that no program of the test outlives it even outside a namespace.
end_session() {
    local status=$? command=$BASH_COMMAND
    wineserver -k 2>/dev/null || true
    # A command that failed without a word (set -e ends the script at it) is named, and the
    # session's logs kept, as for the failures the cases check for.
    if [ "$status" -ne 0 ] && [ -z "${failing:-}" ]; then
        fail "\"$command\" failed with status $status"
    fi
}

start_session() {
    mkdir -p "$session_dir"/{home,runtime,programs}
    chmod 700 "$session_dir/runtime"
    export HOME=$session_dir/home XDG_RUNTIME_DIR=$session_dir/runtime
    # The root's own prefix, made with it (tools/clean-root.sh): what the session writes to it is
    # gone with the root's overlay. A prefix made here would cost seconds and over a gigabyte of
    # memory a case.
    export WINEPREFIX=/root/.wine WINEDEBUG=fixme-all
    # No .NET or web engine to install, no desktop menu entries; the controller service beside
    # the program comes first.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;xinput9_1_0=n,b"
    trap end_session EXIT

    local started
    started=$(now_ms)
    # The first free display number: the test's own network namespace has no other display.
    local screen=${screen_width}x${screen_height}
    # -noreset: a server that resets when its last client leaves turns away one that comes then.
    Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset -fbdir "$session_dir" \
        3>"$session_dir/display" >"$session_dir/xvfb.log" 2>&1 &
    display_named() { [ -s "$session_dir/display" ]; }
    wait_for "the display's number from Xvfb" "$step_bound" display_named
    export DISPLAY=:$(head -n 1 "$session_dir/display")
    wait_for "the display $DISPLAY" "$step_bound" xdpyinfo >/dev/null 2>&1

    pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=stderr \
        --load=module-native-protocol-unix \
        --load="module-null-sink sink_name=$sink rate=48000 channels=2 format=float32le" \
        >"$session_dir/pulse.log" 2>&1 &
    wait_for "the sound server" "$step_bound" pactl info >/dev/null 2>&1
    pactl set-default-sink "$sink"

    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$screen" /f >/dev/null 2>&1
    # The desktop setting is read when Wine's services start: a new server starts them again, and
    # stays up, so that the programs of a test share one session.
    wineserver -w
    wineserver -p
    wineboot >/dev/null 2>&1
    # The desktop, opened here and waited for: left to the first program, its process has a time
    # limit to start in, which a loaded machine can exceed ("The explorer process failed to
    # start", and the program opens no window at all).
    wine explorer "/desktop=Default,$screen" >"$session_dir/desktop.out" 2>&1 &
    desktop_open() { [ -n "$(windows_titled "Wine Desktop")" ]; }
    wait_for "Wine's desktop" "$window_bound" desktop_open
    note "session ready in $(($(now_ms) - started)) ms ($(wine --version 2>/dev/null))"
}

# The frame's metrics of Wine's default theme: a 4-pixel border, and 30 pixels from the frame's
# top to the client area. Dialog units come from the client area's size and the template's.
frame_border=4
frame_top=30

window_geometry() { # WINDOW -> x y width height
    xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF }
        END { if (w) print x, y, w, h; else exit 1 }'
}

# click_dialog_units WINDOW TEMPLATE_WIDTH TEMPLATE_HEIGHT X Y: a click at the point (X, Y), in
# dialog units, of the dialog's client area.
click_dialog_units() {
    local x y w h geometry
    geometry=$(window_geometry "$1") || fail "window $1 is gone"
    read -r x y w h <<<"$geometry"
    local px py
    px=$(awk -v x="$x" -v w="$w" -v tw="$2" -v u="$4" -v b=$frame_border \
        'BEGIN { printf "%d", x + b + u * (w - 2 * b) / tw }')
    py=$(awk -v y="$y" -v h="$h" -v th="$3" -v u="$5" -v b=$frame_border -v t=$frame_top \
        'BEGIN { printf "%d", y + t + u * (h - t - b) / th }')
    xdotool mousemove "$px" "$py" click 1
}

# The close box: the right-most button of the caption.
click_close_box() {
    local x y w h geometry
    geometry=$(window_geometry "$1") || fail "window $1 is gone"
    read -r x y w h <<<"$geometry"
    xdotool mousemove $((x + w - 15)) $((y + 16)) click 1
}

# Moves the window at the desktop's top left corner out of the way of the next one, by dragging
# its caption at a person's pace. On a loaded machine Wine's virtual desktop now and then moved a
# window further than the pointer went (to the screen's edge after a drag of 400 pixels); any
# place where the window is whole on the screen and clear of the corner's window will do.
drag_aside() { # WINDOW
    local x y w h geometry i
    geometry=$(window_geometry "$1") || fail "window $1 is gone"
    read -r x y w h <<<"$geometry"
    xdotool mousemove $((x + 60)) $((y + 14)) mousedown 1
    for i in 1 2 3 4; do
        sleep 0.1
        xdotool mousemove $((x + 60 + i * 50)) $((y + 14 + i * 50))
    done
    sleep 0.2
    xdotool mouseup 1
    aside() {
        local x y w h
        read -r x y w h <<<"$(window_geometry "$1")" && [ -n "$h" ] &&
            [ $((x + w)) -le $screen_width ] && [ $((y + h)) -le $screen_height ] &&
            { [ "$x" -ge "$w" ] || [ "$y" -ge "$h" ]; }
    }
    wait_for "window $1 out of the corner after a drag of its caption" "$step_bound" aside "$1"
    note "window $1 dragged to $(window_geometry "$1" | cut -d' ' -f1,2)"
}

# Windows of the display whose title is TITLE, one id a line.
windows_titled() {
    xwininfo -root -tree 2>/dev/null | awk -v t="\"$1\": (" 'index($0, t) { print $1 }'
}

# The main dialog's template: 207 by 70 dialog units; Start/Stop at 7,7 193x38, Exit at
# 150,49 50x14. The About box's: 207 by 62; OK at 150,41 50x14.
main_title="Thrumlet v1.1.0.0"
about_title="About Thrumlet"
click_start_stop() { click_dialog_units "$1" 207 70 103 26; }
click_exit() { click_dialog_units "$1" 207 70 175 56; }
click_about_ok() { click_dialog_units "$1" 207 62 175 48; }

# Gives WINDOW the keyboard focus by a click on its caption, then types KEYS.
keys_to() {
    local x y w h geometry
    geometry=$(window_geometry "$1") || fail "window $1 is gone"
    read -r x y w h <<<"$geometry"
    xdotool mousemove $((x + 60)) $((y + 14)) click 1
    shift
    xdotool key --delay 150 "$@"
}

# start_program NAME [VARIABLE=VALUE]...: starts Thrumlet.exe with its own command log
# ($session_dir/NAME.log) and the given environment; sets program_pid and program_window to its
# process and its main window, once the window is there.
start_program() {
    local name=$1
    shift
    local before
    before=$(windows_titled "$main_title" | sort)
    (cd "$session_dir/programs" &&
        exec env THRUMLET_XINPUT_LOG="$session_dir/$name.log" "$@" wine Thrumlet.exe \
            >"$session_dir/$name.out" 2>&1) &
    program_pid=$!
    local started
    started=$(now_ms)
    new_window() {
        program_window=$(comm -13 <(echo "$before") <(windows_titled "$main_title" | sort) |
            head -n 1)
        [ -n "$program_window" ] && return 0
        kill -0 "$program_pid" 2>/dev/null && return 1
        local status=0
        wait "$program_pid" || status=$?
        fail "Thrumlet.exe ($name) ended with status $status before its window opened:" \
            "$(tail -n 5 "$session_dir/$name.out")"
    }
    wait_for "the main dialog of $name" "$window_bound" new_window
    # The window is mapped before it is painted and takes input.
    sleep 0.5
    note "$name: window $program_window after $(($(now_ms) - started)) ms"
}

# end_expected PID WHAT: the process ends within the step bound with status 0.
expect_exit_zero() {
    local pid=$1 what=$2 status=0
    ended() { ! kill -0 "$pid" 2>/dev/null; }
    wait_for "the end of the process after $what" "$step_bound" ended
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "the process ended with status $status after $what, not 0"
}

# Record streams on the sink's monitor, as the sound server lists them (index, source, client,
# driver, format).
monitor_streams() {
    local monitor
    monitor=$(pactl list short sources | awk -v m="$sink.monitor" '$2 == m { print $1 }')
    pactl list short source-outputs | awk -v m="$monitor" '$2 == m' | wc -l
}

streams_are() { [ "$(monitor_streams)" -eq "$1" ]; }
