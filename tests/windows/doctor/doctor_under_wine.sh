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
# Runs itself inside the root, in a network of its own, as the end-to-end cases do. Needs root.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)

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
    for file in "$doctor" "$thrumlet" "$dll"; do
        [ -f "$file" ] || fail "$file is not built (the windows-i686 preset builds the programs)"
    done
    [ "$(id -u)" -eq 0 ] || fail "the Wine root needs root (tools/clean-root.sh)"
    artifacts=()
    if [ -n "${THRUMLET_E2E_ARTIFACTS:-}" ]; then
        mkdir -p "$THRUMLET_E2E_ARTIFACTS"
        find "$THRUMLET_E2E_ARTIFACTS" -maxdepth 1 -type f -delete
        artifacts=(--bind "$THRUMLET_E2E_ARTIFACTS" --env THRUMLET_E2E_ARTIFACTS)
    fi
    binds=()
    for file in "$doctor" "$thrumlet" "$dll"; do binds+=(--bind "$(dirname "$file")"); done
    exec "$top/tools/clean-root.sh" run wine --no-network --bind "$top" "${binds[@]}" \
        "${artifacts[@]}" --env THRUMLET_E2E_INSIDE=1 -- bash "$here/doctor_under_wine.sh" \
        --doctor "$doctor" --thrumlet "$thrumlet" --dll "$dll" "$case_name"
fi

# Wine's start in a session that is up, and a listening time: well within this.
doctor_bound=60

# run_doctor NAME [VARIABLE=VALUE]... [-- ARG...]: runs thrumlet-doctor.exe in the session with
# that environment and those arguments; its standard output goes to NAME.out and its standard
# error to NAME.err (Windows' line ends taken off), its exit status to doctor_status, the
# milliseconds it took to doctor_ms.
run_doctor() {
    local name=$1 environment=() arguments=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do environment+=("$1") && shift; done
    [ $# -eq 0 ] || { shift && arguments=("$@"); }
    local started
    started=$(now_ms)
    doctor_status=0
    (cd "$session_dir/programs" &&
        exec env WINEDEBUG=-all THRUMLET_XINPUT_LOG="$session_dir/$name.log" "${environment[@]}" \
            timeout "$doctor_bound" wine thrumlet-doctor.exe "${arguments[@]}" \
            >"$session_dir/$name.raw-out" 2>"$session_dir/$name.raw-err") || doctor_status=$?
    doctor_ms=$(($(now_ms) - started))
    tr -d '\r' <"$session_dir/$name.raw-out" >"$session_dir/$name.out"
    tr -d '\r' <"$session_dir/$name.raw-err" >"$session_dir/$name.err"
    [ "$doctor_status" -ne 124 ] || fail "thrumlet-doctor.exe ($name) did not end within $doctor_bound s"
    note "$name: status $doctor_status after $doctor_ms ms"
    sed 's/^/   | /' "$session_dir/$name.out"
}

# expect_status NAME STATUS
expect_status() {
    [ "$doctor_status" -eq "$2" ] ||
        fail "thrumlet-doctor.exe ($1) exited $doctor_status, not $2; its error output:" \
            "$(cat "$session_dir/$1.err")"
}

# expect_line NAME REGEX: some line of NAME's output matches (grep -E, whole line).
expect_line() {
    grep -qxE -- "$2" "$session_dir/$1.out" ||
        fail "no line of thrumlet-doctor.exe's output ($1) is /$2/"
}

# expect_no_line NAME REGEX
expect_no_line() {
    ! grep -qxE -- "$2" "$session_dir/$1.out" ||
        fail "a line of thrumlet-doctor.exe's output ($1) is /$2/: $(grep -xE -- "$2" "$session_dir/$1.out")"
}

start_session
cp "$doctor" "$session_dir/programs/thrumlet-doctor.exe"
cp "$thrumlet" "$session_dir/programs/Thrumlet.exe"
cp "$dll" "$session_dir/programs/xinput9_1_0.dll"

# Bad usages, each: status 2, one line on standard error, nothing on standard output.
case_usage() {
    local name=help
    run_doctor "$name" -- --help
    expect_status "$name" 0
    grep -q 'thrumlet-doctor' "$session_dir/$name.out" || fail "--help printed no usage"
    local usage i=0
    for usage in "--bogus" "--listen" "--listen=" "--listen=abc" "--listen 601" "--listen=-1" \
        "--listen 1.5" "--listen=3s" "--pulse extra" "-x"; do
        i=$((i + 1))
        # shellcheck disable=SC2086 # each usage is its words
        run_doctor "usage$i" -- $usage
        expect_status "usage$i" 2
        [ "$(wc -l <"$session_dir/usage$i.err")" -eq 1 ] ||
            fail "'$usage' gave not one line on stderr: $(cat "$session_dir/usage$i.err")"
        [ ! -s "$session_dir/usage$i.out" ] || fail "'$usage' printed a report"
    done
}
