#!/usr/bin/env bash
# The shipped thrumlet-doctor.exe under Wine 10 in the Debian root with Wine (tools/clean-root.sh's
# "wine"), on a display and a sound server of its own (../end_to_end/session.sh), with the scripted
# controller service of testing/xinput_dll beside it or Wine's own.
#   doctor_under_wine.sh --doctor DOCTOR_EXE --thrumlet THRUMLET_EXE --dll XINPUT_DLL CASE
# CASE is one of
#   usage          --help, and the bad usages: each exits 2 with one line on stderr
#   pads           scripted controllers in the four slots: which slot a run picks, with and
#                  without motors, a wheel passed over; the exit status each gives
#   no-controller  Wine's own controller service, no controller: no slot connected, and why a pad
#                  may be invisible to it
#   pulse          --pulse: full strength on the run's pad, 0 about 100 ms later; with no pad none
#   format         the default output's rate, channels and samples as the probe reads them, for
#                  sinks at rates that fire and one that never does
#   listening      noise, a tone and nothing played while it listens
#   run            whether a run of the shipped Thrumlet.exe is active: none, one, none after Stop
#   console        in a console of its own, as Explorer starts it, it waits for Enter before the
#                  console closes
# Runs itself inside the root, in a network of its own, as the end-to-end cases do. Needs root.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

doctor=""
thrumlet=""
dll=""
while [ $# -gt 0 ]; do
    case $1 in
    --doctor) doctor=$(realpath -m "$2") && shift 2 ;;
    --thrumlet) thrumlet=$(realpath -m "$2") && shift 2 ;;
    --dll) dll=$(realpath -m "$2") && shift 2 ;;
    *) break ;;
    esac
done
case_name=${1:-}

# shellcheck source=../end_to_end/session.sh
source "$here/../end_to_end/session.sh"
# shellcheck source=../end_to_end/clip.sh
source "$here/../end_to_end/clip.sh"

if [ -z "${THRUMLET_E2E_INSIDE:-}" ]; then
    [ -n "$case_name" ] || fail "no case named (see the script's header)"
    enter_root "$here/doctor_under_wine.sh" "$doctor" "$thrumlet" "$dll" -- --doctor "$doctor" \
        --thrumlet "$thrumlet" --dll "$dll" "$case_name"
fi

# Wine's start in a session that is up, and a listening time: well within this.
doctor_bound=60

# run_doctor NAME [VARIABLE=VALUE]... [-- ARG...]: runs thrumlet-doctor.exe in the session with
# that environment and those arguments, the scripted controllers' commands logged to NAME.log; its
# standard output goes to NAME.out and its standard error to NAME.err (Windows' line ends taken
# off), its exit status to NAME.status. May run in the background beside another.
run_doctor() {
    local name=$1 environment=() arguments=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do environment+=("$1") && shift; done
    [ $# -eq 0 ] || { shift && arguments=("$@"); }
    local started status=0
    started=$(now_ms)
    (cd "$session_dir/programs" &&
        exec env WINEDEBUG=-all THRUMLET_XINPUT_LOG="$session_dir/$name.log" "${environment[@]}" \
            timeout "$doctor_bound" wine thrumlet-doctor.exe "${arguments[@]}" \
            >"$session_dir/$name.raw-out" 2>"$session_dir/$name.raw-err") || status=$?
    tr -d '\r' <"$session_dir/$name.raw-out" >"$session_dir/$name.out"
    tr -d '\r' <"$session_dir/$name.raw-err" >"$session_dir/$name.err"
    echo "$status" >"$session_dir/$name.status"
    note "$name (${arguments[*]}): status $status after $(($(now_ms) - started)) ms"
    sed 's/^/   | /' "$session_dir/$name.out"
}

# expect_status NAME STATUS
expect_status() {
    local status
    status=$(cat "$session_dir/$1.status")
    [ "$status" -ne 124 ] || fail "thrumlet-doctor.exe ($1) did not end within $doctor_bound s"
    [ "$status" -eq "$2" ] ||
        fail "thrumlet-doctor.exe ($1) exited $status, not $2; its error output:" \
            "$(cat "$session_dir/$1.err")"
}

# expect_line NAME REGEX: some line of NAME's output matches (grep -E, whole line).
expect_line() {
    grep -qxE -- "$2" "$session_dir/$1.out" ||
        fail "no line of thrumlet-doctor.exe's output ($1) is /$2/; it was:" \
            "$(cat "$session_dir/$1.out")"
}

# expect_text NAME TEXT: some line of NAME's output is exactly TEXT.
expect_text() {
    grep -qxF -- "$2" "$session_dir/$1.out" ||
        fail "no line of thrumlet-doctor.exe's output ($1) is '$2'; it was:" \
            "$(cat "$session_dir/$1.out")"
}

# expect_no_line NAME REGEX
expect_no_line() {
    ! grep -qxE -- "$2" "$session_dir/$1.out" ||
        fail "a line of thrumlet-doctor.exe's output ($1) is /$2/: $(grep -xE -- "$2" "$session_dir/$1.out")"
}

case_started=$(now_ms)
start_session
cp "$doctor" "$session_dir/programs/thrumlet-doctor.exe"
cp "$thrumlet" "$session_dir/programs/Thrumlet.exe"
cp "$dll" "$session_dir/programs/xinput9_1_0.dll"

# Bad usages, each: status 2, one line on standard error ("thrumlet-doctor: ... (try --help)"),
# nothing on standard output. Rows: the arguments (one word a "~"), a part of that line (the
# wording is the Linux tests'). The escape in an argument comes through Wine's command line as it
# is and is shown escaped.
usage_rows=(
    "--bogus|'--bogus'"
    "-x|'-x'"
    "--pulse~extra|'extra'"
    $'--\e[2Jx|$\'--\\e[2Jx\''
    "--listen|from 0 to 600"
    "--listen=|from 0 to 600, not ''"
    "--listen=abc|from 0 to 600, not 'abc'"
    "--listen~601|from 0 to 600, not '601'"
    "--listen=-1|from 0 to 600, not '-1'"
    "--listen~1.5|from 0 to 600, not '1.5'"
    "--listen=3s|from 0 to 600, not '3s'"
)

case_usage() {
    run_doctor help -- --help
    expect_status help 0
    expect_text help "Usage: thrumlet-doctor [--listen SECONDS] [--pulse]"
    expect_text help "  gamepads        XInput's four slots: what each holds, whether it has"
    [ ! -s "$session_dir/help.err" ] || fail "--help wrote to stderr: $(cat "$session_dir/help.err")"
    local row i=0 words
    for row in "${usage_rows[@]}"; do
        i=$((i + 1))
        IFS='~' read -r -a words <<<"${row%%|*}"
        run_doctor "usage$i" -- "${words[@]}"
        expect_status "usage$i" 2
        local said
        said=$(cat "$session_dir/usage$i.err")
        [[ $said == "thrumlet-doctor: "*"${row#*|}"*" (try --help)" ]] && [ "$(wc -l <<<"$said")" -eq 1 ] ||
            fail "'${words[*]}' gave '$said' on stderr, not one line with '${row#*|}'"
        [ ! -s "$session_dir/usage$i.out" ] || fail "'${words[*]}' printed a report"
        expect_no_command "usage$i"
    done
}

# The line a good 48 kHz output gives, and the closing lines.
output_48k='default output: .*, 48000 Hz, 2 channels, 32-bit float as a run records it'
all_clear='doctor: nothing stands in the way of a pulse'
one_problem='doctor: 1 problem stands in the way of a pulse'
invisible='gamepads: XInput sees only XInput pads; many PlayStation and generic pads are invisible to it'
no_joystick='gamepads: XInput sees no joystick, so a run has no pad to rumble: connect a gamepad'

# The log of a doctor that was to drive no motor holds no command.
expect_no_command() { # NAME
    [ ! -s "$session_dir/$1.log" ] ||
        fail "thrumlet-doctor.exe ($1) drove the motors: $(cat "$session_dir/$1.log")"
}

# Rows: the scripted controllers (THRUMLET_XINPUT_PADS), the status, then the lines the report
# must hold, each whole; "!" before a line: the report must not hold it.
pad_rows=(
    "0:1:1|0|gamepads: slot 0: a gamepad, with motors|gamepads: a run would pick slot 0, which has motors|$all_clear|!$invisible"
    "0:1:0|1|gamepads: slot 0: a gamepad, without motors|gamepads: a run would pick slot 0, which has no motors, and no gamepad here has any: connect one with motors|$one_problem"
    "0:2:1 1:1:1|0|gamepads: slot 0: a wheel (not a gamepad: a run passes it over), with motors|gamepads: slot 1: a gamepad, with motors|gamepads: a run would pick slot 1, which has motors|$all_clear"
    "0:1:0 2:1:1|1|gamepads: slot 0: a gamepad, without motors|gamepads: slot 2: a gamepad, with motors|gamepads: a run would pick slot 0, which has no motors; slot 2 has motors, but a run keeps to the lowest gamepad slot: unplug the pad in slot 0|$one_problem"
    "3:4:1|1|gamepads: slot 3: a flight stick (not a gamepad: a run passes it over), with motors|gamepads: none of them is a gamepad, so a run has no pad to rumble: connect a gamepad|$one_problem|!$invisible"
    "x|1|$no_joystick|$invisible|$one_problem"
)

# check_rows NAME_PREFIX VARIABLE ARGUMENTS ROW...: one doctor a row, VARIABLE set to the row's
# first field, its status and lines as the row says; no motor driven.
check_rows() {
    local prefix=$1 variable=$2 arguments=$3 row i=0
    shift 3
    for row in "$@"; do
        i=$((i + 1))
        local fields
        IFS='|' read -r -a fields <<<"$row"
        # shellcheck disable=SC2086 # the arguments are words
        run_doctor "$prefix$i" "$variable=${fields[0]}" -- $arguments
        expect_status "$prefix$i" "${fields[1]}"
        local line
        for line in "${fields[@]:2}"; do
            if [ "${line:0:1}" = '!' ]; then
                ! grep -qxF -- "${line:1}" "$session_dir/$prefix$i.out" ||
                    fail "$prefix$i's report says '${line:1}'"
            else
                expect_text "$prefix$i" "$line"
            fi
        done
        expect_no_command "$prefix$i"
    done
}

case_pads() {
    check_rows pads THRUMLET_XINPUT_PADS "--listen 0" "${pad_rows[@]}"
}

case_no_controller() {
    # Wine's own service: nothing beside the program, no override.
    rm "$session_dir/programs/xinput9_1_0.dll"
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    run_doctor wine-xinput -- --listen 0 --pulse
    expect_status wine-xinput 1
    expect_text wine-xinput "$no_joystick"
    expect_text wine-xinput "$invisible"
    expect_text wine-xinput "pulse: no gamepad to pulse"
    expect_no_line wine-xinput 'gamepads: slot .*'
    expect_text wine-xinput "doctor: 2 problems stand in the way of a pulse"
}

# The commands of NAME's log, as "slot left right" lines.
commands_of() { awk '{ print $1, $2, $3 }' "$session_dir/$1.log" 2>/dev/null; }

case_pulse() {
    run_doctor pulse-pad THRUMLET_XINPUT_SLOT=1 -- --listen 0 --pulse
    expect_status pulse-pad 0
    expect_text pulse-pad "pulse: 100 ms at full strength on slot 1"
    [ "$(commands_of pulse-pad)" = "$(printf '1 65535 65535\n1 0 0')" ] ||
        fail "the pulse's commands were not full strength then 0 to slot 1: $(cat "$session_dir/pulse-pad.log")"
    local length
    length=$(awk 'NR == 1 { on = $4 } NR == 2 { printf "%d", $4 - on }' "$session_dir/pulse-pad.log")
    # About 100 ms; a loaded machine may sleep longer, never shorter.
    [ "$length" -ge 95 ] && [ "$length" -le 400 ] ||
        fail "the pulse lasted $length ms, not about 100"
    note "the pulse lasted $length ms"

    run_doctor pulse-no-motors THRUMLET_XINPUT_PADS=0:1:0 -- --listen 0 --pulse
    expect_status pulse-no-motors 1
    expect_text pulse-no-motors "pulse: sent to slot 0, which reports no motors: it cannot rumble"

    run_doctor pulse-no-pad THRUMLET_XINPUT_SLOT=x -- --listen 0 --pulse
    expect_status pulse-no-pad 1
    expect_text pulse-no-pad "pulse: no gamepad to pulse"
    expect_no_command pulse-no-pad
}

# use_sink RATE CHANNELS: a null sink of float samples at that rate and channel count becomes the
# server's default output (sink named doctor_RATE_CHANNELS).
use_sink() {
    local name=doctor_$1_$2
    pactl load-module module-null-sink "sink_name=$name" "rate=$1" "channels=$2" \
        format=float32le >/dev/null || fail "the sound server would not make a sink at $1 Hz"
    pactl set-default-sink "$name"
}

rate_advice='choose 48000 Hz as the device'"'"'s default format in the Sound control panel (mmsys.cpl: Playback, the device'"'"'s Properties, Advanced), then press Stop and Start in Thrumlet'

# Rows: the sink's rate and channels, the status (a pad with motors in slot 0), the format line.
format_rows=(
    "48000 2|0|default output: .*, 48000 Hz, 2 channels, 32-bit float as a run records it"
    "44100 6|0|default output: .*, 44100 Hz, 6 channels, 32-bit float as a run records it"
    "96000 1|0|default output: .*, 96000 Hz, 1 channel, 32-bit float as a run records it"
    "22050 2|1|default output: .*, 22050 Hz, 2 channels, 32-bit float as a run records it: Thrumlet fires only at 44100, 48000, 96000 or 192000 Hz, never at 22050 Hz; $rate_advice"
    "32000 2|1|default output: .*, 32000 Hz, 2 channels, 32-bit float as a run records it: Thrumlet fires only at 44100, 48000, 96000 or 192000 Hz, never at 32000 Hz; $rate_advice"
)

case_format() {
    local row i=0 fields
    for row in "${format_rows[@]}"; do
        i=$((i + 1))
        IFS='|' read -r -a fields <<<"$row"
        # shellcheck disable=SC2086 # rate and channels
        use_sink ${fields[0]}
        run_doctor "format$i" -- --listen 0
        expect_status "format$i" "${fields[1]}"
        # The format line as a pattern: the name is Wine's; the advice's brackets are literal.
        local pattern
        pattern=$(sed -e 's/[()]/\\&/g' <<<"${fields[2]}")
        expect_line "format$i" "$pattern"
    done

    # No sound server at all: nothing to open, nothing to listen to.
    pactl exit 2>/dev/null || true
    server_gone() { ! pactl info >/dev/null 2>&1; }
    wait_for "the sound server's end" "$step_bound" server_gone
    run_doctor no-server -- --listen 1
    expect_status no-server 1
    expect_text no-server "default output: none can be opened as a run opens it, so a run has nothing to record: connect or enable a playback device in the Sound control panel (mmsys.cpl), and make sure the Windows Audio service runs"
    expect_text no-server "listening: skipped: there is no output to listen to"
    expect_text no-server "$one_problem"
}

# White noise at half strength, float32 stereo at 48 kHz, SECONDS long, into FILE: a packet of it
# fires often.
write_noise() { # FILE SECONDS
    perl -e 'srand(7); my $n = $ARGV[0] * 48000;
        print pack("f<*", map { my $v = rand(1) - 0.5; ($v, $v) } 1 .. $n)' "$2" >"$1"
}

# play_while FILE: starts playing FILE into the default sink and returns once its sound reaches
# the sink's monitor: the player's stream is there a second or two before its sound flows, and the
# idle null sink's monitor delivers nothing until then.
play_while() {
    pacat --playback --device="$sink" --format=float32le --rate=48000 --channels=2 \
        --latency-msec=20 "$1" &
    player=$!
    local heard
    heard=$({ timeout "$step_bound" parec --device="$sink.monitor" --format=float32le \
        --rate=48000 --channels=2 --latency-msec=20 || true; } | head -c 3840 | wc -c)
    [ "$heard" -eq 3840 ] || fail "the player's sound never reached the sink's monitor"
}

stop_playing() {
    kill "$player" 2>/dev/null || true
    wait "$player" 2>/dev/null || true
}

# The listening line's counts: "packets fired pulses".
listening_counts() { # NAME
    sed -nE 's/^listening: [0-9]+ s, ([0-9]+) packets?, ([0-9]+) fires?: a run would have given ([0-9]+) pulses?$/\1 \2 \3/p' \
        "$session_dir/$1.out"
}

case_listening() {
    # Wine's loopback of an idle sink delivers no packet, or now and then silent ones.
    run_doctor quiet THRUMLET_XINPUT_SLOT=0 -- --listen 1
    expect_status quiet 0
    expect_line quiet "listening: 1 s, (no packet came|[0-9]+ packets?, all silent): nothing is playing; play something and try again"

    # Noise, heard by two doctors at once, neither driving a motor: listening sets no event.
    write_noise "$session_dir/noise.raw" 12
    play_while "$session_dir/noise.raw"
    run_doctor noise1 THRUMLET_XINPUT_SLOT=0 -- --listen 2 &
    local first=$!
    run_doctor noise2 THRUMLET_XINPUT_SLOT=0 -- --listen=2
    wait "$first"
    stop_playing
    local name packets fired pulses
    for name in noise1 noise2; do
        expect_status "$name" 0
        read -r packets fired pulses <<<"$(listening_counts "$name")"
        [ -n "$pulses" ] || fail "$name's report gives no counts of packets that fire"
        # Wine hands over 10 ms packets, 200 in 2 s, most of them firing, so a pulse every 100
        # ms; a loaded machine may lose some.
        [ "$packets" -ge 100 ] && [ "$packets" -le 450 ] || fail "$name heard $packets packets in 2 s"
        [ "$fired" -ge 50 ] && [ "$pulses" -ge 10 ] && [ "$pulses" -le 21 ] ||
            fail "$name: $fired packets fired, $pulses pulses, in 2 s of noise"
        expect_no_command "$name"
    done

    write_clip "$session_dir/hum.raw" hum:8
    play_while "$session_dir/hum.raw"
    run_doctor hum THRUMLET_XINPUT_SLOT=0 -- --listen 2
    stop_playing
    expect_status hum 0
    expect_line hum "listening: 2 s, [0-9]+ packets, none fires: what plays is smooth, and Thrumlet answers noise-like sound \(hiss, hi-hats\); thrumlet-scan FILE shows what a sound does"

    # The sound server goes away while the doctor listens: it still ends, its report whole. Wine
    # either fails a call of the capture, which the doctor calls a problem, as a run's capture
    # ends on it, or goes on answering with no packets, which no one can tell from silence
    # (whichever its own connection meets first).
    play_while "$session_dir/noise.raw"
    run_doctor server-gone THRUMLET_XINPUT_SLOT=0 -- --listen 3 &
    local doctor_job=$!
    recording() { [ "$(pactl list short source-outputs 2>/dev/null | wc -l)" -ge 1 ]; }
    wait_for "the doctor's loopback stream" "$step_bound" recording
    pactl exit
    wait "$doctor_job"
    stop_playing
    expect_text server-gone "run: none is active; start Thrumlet and press Start"
    if grep -q '^listening: the capture' "$session_dir/server-gone.out"; then
        expect_status server-gone 1
        expect_line server-gone "listening: the capture of the default output failed after [0-9]+ packets?, as a run's would: restart the sound server, then try again"
        expect_text server-gone "$one_problem"
    else
        expect_status server-gone 0
        # The few packets that came before it went, or none at all when it went first.
        expect_line server-gone "listening: 3 s, .*"
        expect_text server-gone "$all_clear"
    fi
}

case_run() {
    local none="run: none is active; start Thrumlet and press Start"
    local active="run: active; whether it still hears the default output cannot be seen from another process: if the pad stays still while noise plays, press Stop, then Start"
    run_doctor before -- --listen 0
    expect_text before "$none"
    start_program app
    run_doctor idle -- --listen 0
    expect_text idle "$none"
    click_start_stop "$program_window"
    wait_for "a record stream on the sink's monitor after Start" "$step_bound" streams_are 1
    run_doctor running -- --listen 0 --pulse
    expect_text running "$active"
    expect_status running 0
    # The run goes on as it was: its stream stays, and the doctor set no event (no pulse logged
    # by the run beyond the doctor's own).
    streams_are 1 || fail "the run's record stream went while the doctor looked"
    check_no_pulse_since "$session_dir/app.log" 1 "in the run after the doctor looked at it"
    click_start_stop "$program_window"
    wait_for "the end of the record stream after Stop" "$step_bound" streams_are 0
    run_doctor stopped -- --listen 0
    expect_text stopped "$none"
    click_exit "$program_window"
    expect_exit_zero "$program_pid" "Exit"
}

# Started with a console of its own, as Explorer starts it, the doctor keeps its window, and the
# report, until Enter; its status is the report's. Rows: the scripted controllers, the status.
console_rows=("0:1:1|0" "0:1:0|1")

case_console() {
    local row i=0 fields
    for row in "${console_rows[@]}"; do
        i=$((i + 1))
        IFS='|' read -r -a fields <<<"$row"
        local log=$session_dir/console$i.log
        (cd "$session_dir/programs" &&
            exec env WINEDEBUG=-all THRUMLET_XINPUT_LOG="$log" THRUMLET_XINPUT_PADS="${fields[0]}" \
                wine wineconsole thrumlet-doctor.exe --listen 0 --pulse \
                >"$session_dir/console$i.out" 2>&1) &
        local pid=$!
        # The pulse is the report's last check: once its "off" is logged, only the summary is left.
        pulsed() { [ "$(command_count "$log")" -ge 2 ]; }
        wait_for "the pulse of the doctor in a console of its own" "$window_bound" pulsed
        local window=""
        console_open() {
            window=$(xdotool search --name 'thrumlet-doctor\.exe$' 2>/dev/null | head -n 1)
            [ -n "$window" ]
        }
        wait_for "the doctor's console window" "$step_bound" console_open
        sleep 1
        kill -0 "$pid" 2>/dev/null || fail "the doctor's console closed before Enter (row $i)"
        snap "console$i"
        keys_to "$window" Return
        ended() { ! kill -0 "$pid" 2>/dev/null; }
        wait_for "the doctor's end after Enter (row $i)" "$step_bound" ended
        local status=0
        wait "$pid" || status=$?
        [ "$status" -eq "${fields[1]}" ] ||
            fail "the doctor in a console of its own ended with $status, not ${fields[1]} (row $i)"
    done
    # Written to a file, as by every other case, it waits for nothing.
    run_doctor redirected -- --listen 0
    expect_no_line redirected 'Press Enter.*'
}

case $case_name in
usage | pads | no-controller | pulse | format | listening | run | console) "case_${case_name//-/_}" ;;
*) fail "no case $case_name" ;;
esac
note "$case_name passed in $(($(now_ms) - case_started)) ms"
