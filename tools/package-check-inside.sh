#!/usr/bin/env bash
# The part of tools/package-check.sh that runs inside a throwaway clean Debian root, as root:
# installs the package with apt (so only what it declares comes along), checks that its programs
# find every library and start, then adds what the check itself needs (a sound server, an X server
# and a user to run them), starts a run from the window, purges the package and checks that none
# of its files is left.
#   tools/package-check-inside.sh DEB WAV
set -euo pipefail

deb=$1
wav=$2
fail() {
    echo "package-check: $(. /etc/os-release && echo "$PRETTY_NAME"): $*" >&2
    exit 1
}
say() { echo "-- $(. /etc/os-release && echo "$VERSION_CODENAME"): $*"; }
export DEBIAN_FRONTEND=noninteractive
apt_quiet() { apt-get -y -qq -o Dpkg::Use-Pty=0 "$@" >/tmp/apt.log 2>&1 || {
    cat /tmp/apt.log >&2
    fail "apt-get $* failed"
}; }

say "installing $(basename "$deb") with nothing else added"
apt_quiet update
apt_quiet install --no-install-recommends "$deb"
mapfile -t files < <(dpkg-query -L thrumlet | while read -r path; do
    [ -d "$path" ] || echo "$path"
done)
[ "${#files[@]}" -gt 0 ] || fail "dpkg lists no files for thrumlet"

for program in /usr/bin/thrumlet /usr/bin/thrumlet-doctor /usr/bin/thrumlet-rumble /usr/bin/thrumlet-scan; do
    missing=$(ldd "$program" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$program links libraries the package does not bring: $missing"
done
echo "every library of the four programs found"

runtime=$(mktemp -d)
export XDG_RUNTIME_DIR=$runtime
status=0
/usr/bin/thrumlet-rumble 2>/tmp/rumble.err || status=$?
[ "$status" -eq 1 ] && grep -q 'not running' /tmp/rumble.err ||
    fail "thrumlet-rumble should say no Thrumlet is running (status $status: $(cat /tmp/rumble.err))"
echo "thrumlet-rumble: $(cat /tmp/rumble.err)"

summary=$(/usr/bin/thrumlet-scan --quiet "$wav") || fail "thrumlet-scan failed: $summary"
pulses=$(sed -n 's/^pulses: //p' <<<"$summary")
[ "${pulses:-0}" -gt 0 ] || fail "thrumlet-scan found no pulse in white noise: $summary"
echo "thrumlet-scan: $pulses pulses in a second of white noise"
# The picture needs no display and no font: none is set up here, and the root may have none.
picture=$runtime/noise.png
(unset DISPLAY WAYLAND_DISPLAY && /usr/bin/thrumlet-scan --quiet --picture "$picture" "$wav") \
    >/tmp/scan.log 2>&1 || fail "thrumlet-scan --picture failed: $(cat /tmp/scan.log)"
[ "$(head -c 8 "$picture" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
    fail "thrumlet-scan --picture wrote no PNG"
echo "thrumlet-scan --picture: $(stat -c %s "$picture") bytes of PNG without a display"

# Ends process $1 with SIGTERM and fails unless it exits 0 within 10 s.
terminate() {
    kill -TERM "$1"
    timeout 10 tail --pid="$1" -f /dev/null || {
        kill -KILL "$1"
        fail "$2 did not close within 10 s of SIGTERM"
    }
    status=0
    wait "$1" || status=$?
    [ "$status" -eq 0 ] || fail "$2 ended with status $status on SIGTERM: $(cat /tmp/app.log)"
}

QT_QPA_PLATFORM=offscreen /usr/bin/thrumlet >/tmp/app.log 2>&1 &
app=$!
sleep 2
kill -0 "$app" 2>/dev/null || fail "thrumlet did not stay open: $(cat /tmp/app.log)"
terminate "$app" thrumlet
echo "thrumlet: opened on the offscreen platform, closed on SIGTERM"

say "adding what the check needs: a sound server, an X server, a user"
apt_quiet install --no-install-recommends pulseaudio pulseaudio-utils xvfb xdotool
useradd --create-home listener
home=/home/listener
# setpriv and env each exec the next, so a program started this way keeps the pid that $! gives.
listener=(setpriv --reuid=listener --regid=listener --init-groups --reset-env
    env HOME=$home XDG_RUNTIME_DIR=$home/runtime DISPLAY=:7 PATH=/usr/bin:/bin)
as_listener() { "${listener[@]}" "$@"; }
as_listener mkdir -m 700 $home/runtime
# -noreset: a server that resets when its last client leaves turns away one that comes then.
as_listener Xvfb :7 -nolisten tcp -noreset >/tmp/xvfb.log 2>&1 &
as_listener pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load=module-native-protocol-unix --load=module-null-sink >/tmp/pulse.log 2>&1 &
for _ in $(seq 100); do
    as_listener pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
as_listener pactl info >/dev/null 2>&1 || fail "the sound server did not start: $(cat /tmp/pulse.log)"

"${listener[@]}" /usr/bin/thrumlet >/tmp/app.log 2>&1 &
app=$!
window=$(as_listener timeout 20 xdotool search --sync --onlyvisible --name '^Thrumlet v' |
    head -n 1) || true
[ -n "$window" ] || fail "the window never showed: $(cat /tmp/app.log)"
# Start/Stop fills the top of the window: a click there starts a run.
as_listener xdotool mousemove --window "$window" 40 30 click 1
streams=""
for _ in $(seq 100); do
    streams=$(as_listener pactl list short source-outputs)
    [ -n "$streams" ] && break
    sleep 0.1
done
[ -n "$streams" ] || fail "Start opened no capture stream on the sound server"
as_listener thrumlet-rumble || fail "thrumlet-rumble could not reach the running Thrumlet"
echo "thrumlet: a click on Start opened a capture stream, and thrumlet-rumble reached it"
doctor=$(as_listener thrumlet-doctor --listen=1) || true
grep -qE '^run: active in process [0-9]+, recording ' <<<"$doctor" ||
    fail "thrumlet-doctor did not find the run with its recording stream: $doctor"
echo "thrumlet-doctor: $(grep -E '^run: active' <<<"$doctor")"
terminate "$app" "the running thrumlet"

say "purging"
apt_quiet purge thrumlet
status=$(dpkg-query -W -f='${Status}' thrumlet 2>/dev/null || true)
[ -z "$status" ] || [[ "$status" == *not-installed ]] || fail "dpkg still knows thrumlet: $status"
for path in "${files[@]}" /usr/share/doc/thrumlet; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "left behind: $path"
done
echo "${#files[@]} files installed and removed"
