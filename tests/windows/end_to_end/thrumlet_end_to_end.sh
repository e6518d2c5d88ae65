#!/usr/bin/env bash
# The shipped Thrumlet.exe end to end: the 32-bit program under Wine in the Debian root with Wine
# (tools/clean-root.sh's "wine"), on a display and a sound server of its own, driven as a person
# drives it (clicks, keys, the window menu), with the scripted controller service of
# testing/xinput_dll beside it.
#   thrumlet_end_to_end.sh --exe THRUMLET_EXE --dll XINPUT_DLL CASE [ARG]
# CASE is one of
#   pulses        Start opens the loopback stream; a clip's hits give one pulse each, none
#                 elsewhere; Stop removes the stream with the motors at 0; Exit ends with 0
#   controls      Escape does nothing, idle or running; the About box opens from the window menu
#                 while a run goes on, pulses go on beneath it, OK closes it; the close box ends
#                 the process with 0 after a run
#   endings       Exit and the close box while a run is active end the process with 0, the
#                 motors at 0
#   no-controller Wine's own controller service, no controller: a run starts and stops cleanly
#   two-windows [ROUNDS]
#                 two programs of one session (one "VIB_EVENT"), both started, then stopped or
#                 closed, later or earlier first, ROUNDS (default 5) times each way: each ends
#                 within a bound and the other never pulses at its stop
# Runs itself inside the root, in a network of its own: X's abstract sockets belong to the
# network, so a display of another test, in another root or none, can never stand in for this
# one's. Needs root, as tools/clean-root.sh does.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

exe=""
dll=""
while [ $# -gt 0 ]; do
    case $1 in
    --exe) exe=$(realpath -m "$2") && shift 2 ;;
    --dll) dll=$(realpath -m "$2") && shift 2 ;;
    *) break ;;
    esac
done
case_name=${1:-}
shift || true

# shellcheck source=session.sh
source "$here/session.sh"
# shellcheck source=clip.sh
source "$here/clip.sh"

if [ -z "${THRUMLET_E2E_INSIDE:-}" ]; then
    [ -n "$case_name" ] || fail "no case named (see the script's header)"
    enter_root "$here/thrumlet_end_to_end.sh" "$exe" "$dll" -- --exe "$exe" --dll "$dll" \
        "$case_name" "$@"
fi

case_started=$(now_ms)
start_session
cp "$exe" "$session_dir/programs/Thrumlet.exe"
cp "$dll" "$session_dir/programs/xinput9_1_0.dll"
clip=$session_dir/clip.raw

# Starts a run with a click on Start and waits for its record stream on the sink's monitor.
start_run() { # WINDOW STREAMS_AFTER
    click_start_stop "$1"
    wait_for "a record stream on the sink's monitor after Start ($2 in all)" "$step_bound" \
        streams_are "$2"
}

stop_run() { # WINDOW STREAMS_AFTER
    click_start_stop "$1"
    wait_for "the end of the record stream after Stop ($2 left)" "$step_bound" streams_are "$2"
}

# Nothing changes for a second: the process lives, its window is there, the streams stay.
expect_unchanged() { # PID WINDOW STREAMS WHAT
    sleep 1
    kill -0 "$1" 2>/dev/null || fail "the process ended after $4"
    window_geometry "$2" >/dev/null || fail "the main dialog went away after $4"
    streams_are "$3" || fail "$(monitor_streams) record streams after $4, not $3"
}

case_pulses() {
    start_program app
    local log=$session_dir/app.log
    start_run "$program_window" 1
    write_clip "$clip" silence:1 short silence:0.6 short silence:0.6 long silence:0.7 short \
        silence:0.5 hum:1 silence:0.3 long silence:0.6 short silence:0.6 short silence:1
    local first=$(($(command_count "$log") + 1))
    check_no_pulse_since "$log" 1 "before any sound played"
    play_clip "$clip"
    sleep 0.5
    check_pulses "$log" "$first" 0
    stop_run "$program_window" 0
    check_motors_off "$log" "after Stop"
    click_exit "$program_window"
    expect_exit_zero "$program_pid" "Exit"
}

case_controls() {
    start_program app THRUMLET_XINPUT_SLOT=2
    local log=$session_dir/app.log window=$program_window
    snap main-idle
    keys_to "$window" Escape
    expect_unchanged "$program_pid" "$window" 0 "Escape while idle"
    start_run "$window" 1
    keys_to "$window" Escape
    expect_unchanged "$program_pid" "$window" 1 "Escape during a run"
    snap main-running

    # The window menu: Wine puts its own "About Wine" above the program's entry, the last one.
    keys_to "$window" alt+space Up Return
    local about=""
    about_open() { about=$(windows_titled "$about_title" | head -n 1) && [ -n "$about" ]; }
    wait_for "the About box from the window menu" "$step_bound" about_open
    snap about-during-run
    streams_are 1 || fail "the run did not go on with the About box open"
    write_clip "$clip" silence:0.5 short silence:0.6 long silence:0.6
    local first=$(($(command_count "$log") + 1))
    play_clip "$clip"
    sleep 0.5
    check_pulses "$log" "$first" 2
    click_about_ok "$about"
    about_closed() { [ -z "$(windows_titled "$about_title")" ]; }
    wait_for "the About box's end after OK" "$step_bound" about_closed
    expect_unchanged "$program_pid" "$window" 1 "OK in the About box"
    # Again, a fresh box, and Escape closes this one.
    keys_to "$window" alt+space Up Return
    wait_for "the About box from the window menu a second time" "$step_bound" about_open
    sleep 0.5
    xdotool key Escape
    wait_for "the About box's end after Escape" "$step_bound" about_closed
    expect_unchanged "$program_pid" "$window" 1 "Escape in the About box"

    stop_run "$window" 0
    check_motors_off "$log" "after Stop"
    keys_to "$window" Escape
    expect_unchanged "$program_pid" "$window" 0 "Escape after a run"
    click_close_box "$window"
    expect_exit_zero "$program_pid" "a click on the close box"
}

case_endings() {
    local how
    for how in exit close-box; do
        start_program "$how"
        local log=$session_dir/$how.log
        start_run "$program_window" 1
        # The clip ends just after its hit, so the ending most likely comes in the middle of the
        # pulse, which must still end with the motors off.
        write_clip "$clip" silence:0.3 short silence:0.02
        play_clip "$clip"
        case $how in
        exit) click_exit "$program_window" ;;
        close-box) click_close_box "$program_window" ;;
        esac
        expect_exit_zero "$program_pid" "$how during a run"
        streams_are 0 || fail "a record stream is left after $how"
        grep -q '^0 65535 65535 ' "$log" || fail "the clip gave no pulse before $how"
        check_motors_off "$log" "by $how during a run"
    done
}

case_no_controller() {
    # Wine's own service: nothing beside the program, no override.
    rm "$session_dir/programs/xinput9_1_0.dll"
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    start_program app
    local window=$program_window
    start_run "$window" 1
    write_clip "$clip" silence:0.3 short silence:0.5 long silence:0.5
    play_clip "$clip"
    expect_unchanged "$program_pid" "$window" 1 "hits with no controller"
    stop_run "$window" 0
    expect_unchanged "$program_pid" "$window" 0 "Stop with no controller"
    click_exit "$window"
    expect_exit_zero "$program_pid" "Exit"
}

# One round of two programs: A started first and moved aside, B on top; both started; FIRST
# ("later" is B, "earlier" A) stopped then ended with Exit, or closed with its close box; the
# other must not pulse at that moment, and ends the same way after.
two_window_round() { # ROUND FIRST HOW
    local round=$1 first=$2 how=$3
    start_program "a$round"
    local a_pid=$program_pid a_window=$program_window a_log=$session_dir/a$round.log
    drag_aside "$a_window"
    start_program "b$round"
    local b_pid=$program_pid b_window=$program_window b_log=$session_dir/b$round.log
    start_run "$a_window" 1
    start_run "$b_window" 2

    local pids=("$b_pid" "$a_pid") windows=("$b_window" "$a_window") logs=("$b_log" "$a_log")
    local names=(later earlier)
    [ "$first" = later ] || {
        pids=("$a_pid" "$b_pid") windows=("$a_window" "$b_window") logs=("$a_log" "$b_log")
        names=(earlier later)
    }
    local i other_first
    for i in 0 1; do
        local what="the $how of the ${names[$i]} window (round $round)"
        other_first=$(($(command_count "${logs[$((1 - i))]}") + 1))
        if [ "$how" = stop ]; then
            stop_run "${windows[$i]}" $((1 - i))
            # A pulse the stop gave the other window comes at once, when the stop wakes a worker.
            sleep 0.3
            [ "$i" -eq 1 ] ||
                check_no_pulse_since "${logs[1]}" "$other_first" "in the other window at $what"
            click_exit "${windows[$i]}"
            expect_exit_zero "${pids[$i]}" "Exit after $what"
        else
            click_close_box "${windows[$i]}"
            expect_exit_zero "${pids[$i]}" "$what"
            wait_for "the end of its record stream after $what" "$step_bound" streams_are $((1 - i))
            [ "$i" -eq 1 ] ||
                check_no_pulse_since "${logs[1]}" "$other_first" "in the other window at $what"
        fi
        check_motors_off "${logs[$i]}" "by $what"
    done
}

case_two_windows() {
    local rounds=${1:-5} round=0 r first how
    for ((r = 1; r <= rounds; r++)); do
        for first in later earlier; do
            for how in stop close; do
                round=$((round + 1))
                local started
                started=$(now_ms)
                two_window_round "$round" "$first" "$how"
                note "round $round ($first first, $how): $(($(now_ms) - started)) ms"
            done
        done
    done
}

case $case_name in
pulses | controls | endings | two-windows) "case_${case_name//-/_}" "$@" ;;
no-controller) case_no_controller ;;
*) fail "no case $case_name" ;;
esac
note "$case_name passed in $(($(now_ms) - case_started)) ms"
