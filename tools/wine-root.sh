#!/usr/bin/env bash
# Runs a Windows program under Wine 10 inside the clean `wine` root (tools/clean-root.sh), in a
# session of its own: its own Wine server and prefix, and on request its own display and sound
# server, all ended with the program. 32-bit programs run as Windows runs them on a 64-bit
# machine (Wine's WoW64 mode). The Windows tests' CMAKE_CROSSCOMPILING_EMULATOR.
#   tools/wine-root.sh [OPTION]... [--] PROGRAM [ARG]...   exits with the program's status
#       --display     a private Xvfb, DISPLAY=:0 inside
#       --sound       a private PulseAudio server (a null sink at 48 kHz, stereo, as default),
#                     PULSE_SERVER inside; ready before the program starts
#       --bind DIR    DIR at the same path inside (the program's folder and the current folder
#                     always are)
#       --env NAME[=VALUE]  as tools/clean-root.sh run --env
#       --command     PROGRAM is a Linux command to run in the session instead (a script that
#                     drives the display, starts several programs...); `wine` there is Wine's own
#   tools/wine-root.sh --version   the version of Wine in the root
# Passed on from here: WINEDEBUG (-all unless set), WINEDLLOVERRIDES, and every GTEST_* and
# THRUMLET_* variable. The prefix is the root's own, made with it: every session starts from that
# prefix as made, and what the program writes to it is gone when the session ends, so sessions
# can run side by side.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# A network of its own: a display number or a server here can then meet none of this machine's.
run=(--no-network --env "WINEDEBUG=${WINEDEBUG:--all}" --env WINEDLLOVERRIDES)
display=0
sound=0
command=0
while [ $# -gt 0 ]; do
    case $1 in
    --display) display=1 && shift ;;
    --sound) sound=1 && shift ;;
    --command) command=1 && shift ;;
    --bind | --env) run+=("$1" "${2:?$1 needs a value}") && shift 2 ;;
    --version) exec "$here/clean-root.sh" run wine -- /usr/lib/wine/wine64 --version ;;
    --) shift && break ;;
    -*) echo "wine-root: unknown option $1 (see the top of tools/wine-root.sh)" >&2 && exit 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: tools/wine-root.sh [OPTION]... PROGRAM [ARG]..." >&2 && exit 2; }

for name in $(compgen -e); do
    case $name in GTEST_* | THRUMLET_*) run+=(--env "$name") ;; esac
done
program=$1
shift
run+=(--bind "$PWD" --env "THRUMLET_SESSION_DISPLAY=$display" --env "THRUMLET_SESSION_SOUND=$sound"
    --env "THRUMLET_SESSION_COMMAND=$command")
if [ "$command" -eq 0 ] || [[ $program == */* ]]; then
    program=$(realpath -m "$program")
    case $(dirname "$program")/ in "$PWD"/*) ;; *) run+=(--bind "$(dirname "$program")") ;; esac
fi

# Inside the root: the display and the sound server first, each waited for, then the program.
# Everything this starts ends with the session, whatever way the program ends.
session='
fail() { echo "wine-root: $*" >&2; exit 125; }
export XDG_RUNTIME_DIR=/run/session
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
if [ "$THRUMLET_SESSION_DISPLAY" = 1 ]; then
    # -noreset: the server would otherwise reset whenever its last client leaves (the check just
    # below is one), and a client that comes during the reset is turned away.
    Xvfb :0 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    export DISPLAY=:0
    for _ in $(seq 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
fi
if [ "$THRUMLET_SESSION_SOUND" = 1 ]; then
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
        -L "module-native-protocol-unix" \
        -L "module-null-sink sink_name=thrumlet rate=48000 channels=2" \
        -L "module-always-sink" >/dev/null 2>&1 &
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
    for _ in $(seq 300); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl info >/dev/null 2>&1 || fail "PulseAudio did not start"
    pactl set-default-sink thrumlet
fi
# Wine itself, not the wine script of the package, which suggests installing 32-bit Linux
# packages that the WoW64 mode does not need.
export WINELOADER=/usr/lib/wine/wine64
mkdir -p /run/session/bin
ln -s "$WINELOADER" /run/session/bin/wine
export PATH=/run/session/bin:$PATH
command=$THRUMLET_SESSION_COMMAND
unset THRUMLET_SESSION_DISPLAY THRUMLET_SESSION_SOUND THRUMLET_SESSION_COMMAND
[ "$command" = 1 ] || exec "$WINELOADER" "$@"
exec "$@"
'
exec "$here/clean-root.sh" run wine "${run[@]}" -- bash -c "$session" wine-root "$program" "$@"
