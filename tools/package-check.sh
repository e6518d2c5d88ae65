#!/usr/bin/env bash
# Builds the Debian package from the release build, lints it, installs it, runs what it
# installed, purges it and checks that nothing of it is left. Needs root (or sudo) and a machine
# without a thrumlet package of its own, which it refuses to touch.
#   tools/package-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
fail() {
    echo "package-check: $*" >&2
    exit 1
}
# True while dpkg knows thrumlet in any state but "not installed", leftover configuration included.
package_present() {
    local status
    status=$(dpkg-query -W -f='${Status}' thrumlet 2>/dev/null) || return 1
    [ -n "$status" ] && [[ "$status" != *not-installed ]]
}
if package_present; then
    fail "a thrumlet package is installed already; remove it first (it is left alone)"
fi

echo "-- building the package"
deb=$(tools/package.sh)
echo "$deb"

echo "-- what it holds"
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
app_id=io.github.thrumlet.Thrumlet
expected=(/usr/bin/thrumlet /usr/bin/thrumlet-rumble /usr/bin/thrumlet-scan
    /usr/share/man/man1/thrumlet.1.gz /usr/share/man/man1/thrumlet-rumble.1.gz
    /usr/share/man/man1/thrumlet-scan.1.gz /usr/share/applications/$app_id.desktop
    /usr/share/metainfo/$app_id.metainfo.xml /usr/share/icons/hicolor/scalable/apps/$app_id.svg
    /usr/share/doc/thrumlet/copyright /usr/share/doc/thrumlet/changelog.gz)
for size in 16 24 32 48 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
dpkg-deb -f "$deb" Depends | grep -q 'libsndfile1' || fail "no dependencies worked out"

echo "-- lintian"
lint_status=0
lint=$(lintian --fail-on error,warning "$deb" 2>&1) || lint_status=$?
grep -v 'running with root privileges' <<<"$lint" || true
[ "$lint_status" -eq 0 ] || fail "lintian found errors or warnings"

scratch=$(mktemp -d)
installed=0
cleanup() {
    [ "$installed" -eq 0 ] || $sudo apt-get purge -y -qq thrumlet >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

echo "-- installing"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
    >/dev/null
installed=1
mapfile -t files < <(dpkg-query -L thrumlet | while read -r path; do
    [ -d "$path" ] || echo "$path"
done)
[ "${#files[@]}" -gt 0 ] || fail "dpkg lists no files for thrumlet"

echo "-- running what it installed"
# A private runtime directory: no running Thrumlet of this machine's user is met.
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

status=0
/usr/bin/thrumlet-rumble 2>"$scratch/rumble.err" || status=$?
[ "$status" -eq 1 ] && grep -q 'not running' "$scratch/rumble.err" ||
    fail "thrumlet-rumble should say no Thrumlet is running (status $status: $(cat "$scratch/rumble.err"))"
echo "thrumlet-rumble: $(cat "$scratch/rumble.err")"

sox -R -V1 -D -n -r 48000 -c 2 -e floating-point -b 32 "$scratch/noise.wav" \
    synth 1 whitenoise vol -20dB
summary=$(/usr/bin/thrumlet-scan --quiet "$scratch/noise.wav") || fail "thrumlet-scan failed"
pulses=$(sed -n 's/^pulses: //p' <<<"$summary")
[ "${pulses:-0}" -gt 0 ] || fail "thrumlet-scan found no pulse in white noise: $summary"
echo "thrumlet-scan: $pulses pulses in a second of white noise"

QT_QPA_PLATFORM=offscreen /usr/bin/thrumlet >"$scratch/app.log" 2>&1 &
app=$!
sleep 2
kill -0 "$app" 2>/dev/null || fail "thrumlet did not stay open: $(cat "$scratch/app.log")"
kill -TERM "$app"
for _ in $(seq 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
    kill -KILL "$app"
    fail "thrumlet did not close within 10 s of SIGTERM"
fi
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "thrumlet ended with status $status on SIGTERM: $(cat "$scratch/app.log")"
echo "thrumlet: opened on the offscreen platform, closed on SIGTERM"

echo "-- purging"
$sudo apt-get purge -y -qq thrumlet >/dev/null
installed=0
! package_present || fail "thrumlet is still known to dpkg after the purge"
for path in "${files[@]}" /usr/share/doc/thrumlet; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "left behind: $path"
done
echo "package check passed: ${#files[@]} files installed and removed"
