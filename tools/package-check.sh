#!/usr/bin/env bash
# Builds the Debian package from the release build and lints it; then, in a throw-away copy of a
# clean minimal Debian 12 root and of a Debian 13 one (tools/clean-root.sh), installs it with apt,
# runs what it installed, purges it and checks that nothing of it is left
# (tools/package-check-inside.sh). This machine's own packages are never touched. Needs root, as
# the clean roots do.
#   tools/package-check.sh [RECIPE...]    by default debian12 debian13
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "package-check: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "the clean roots need root; run it as root"
recipes=("$@")
[ ${#recipes[@]} -gt 0 ] || recipes=(debian12 debian13)

echo "-- building the package"
deb=$(tools/package.sh)
echo "$deb"

echo "-- what it holds"
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
app_id=io.github.thrumlet.Thrumlet
expected=(/usr/bin/thrumlet /usr/bin/thrumlet-doctor /usr/bin/thrumlet-rumble /usr/bin/thrumlet-scan
    /usr/share/man/man1/thrumlet.1.gz /usr/share/man/man1/thrumlet-doctor.1.gz
    /usr/share/man/man1/thrumlet-rumble.1.gz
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

echo "-- what its programs link"
# The libraries the README's Licence section names for each program, and no others.
declare -A linked=(
    [thrumlet]="libQt6Core.so.6 libQt6Gui.so.6 libQt6Widgets.so.6 libSDL2-2.0.so.0 libc.so.6
                libgcc_s.so.1 libpulse.so.0 libstdc++.so.6"
    [thrumlet-doctor]="libSDL2-2.0.so.0 libc.so.6 libgcc_s.so.1 libpulse.so.0 libstdc++.so.6"
    [thrumlet-rumble]="libc.so.6 libgcc_s.so.1 libstdc++.so.6"
    [thrumlet-scan]="libc.so.6 libgcc_s.so.1 libm.so.6 libsndfile.so.1 libsoxr.so.0 libstdc++.so.6
                     libz.so.1"
)
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
for program in "${!linked[@]}"; do
    needed=$(readelf -d "$unpacked/usr/bin/$program" |
        sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | LC_ALL=C sort | paste -sd ' ')
    expected=$(xargs <<<"${linked[$program]}")
    [ "$needed" = "$expected" ] || {
        rm -rf "$unpacked"
        fail "$program links $needed, where the README names $expected"
    }
done
rm -rf "$unpacked"
echo "as the README's Licence section says"

echo "-- lintian"
lint_status=0
lint=$(lintian --fail-on error,warning "$deb" 2>&1) || lint_status=$?
grep -v 'running with root privileges' <<<"$lint" || true
[ "$lint_status" -eq 0 ] || fail "lintian found errors or warnings"

# Beside the package, not under /tmp, which every root run gets a private one of.
scratch=$PWD/build/default/package-check
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
cp "$deb" "$scratch/"
sox -R -V1 -D -n -r 48000 -c 2 -e floating-point -b 32 "$scratch/noise.wav" \
    synth 1 whitenoise vol -20dB
chmod -R a+rX "$scratch"

for recipe in "${recipes[@]}"; do
    echo "-- $recipe: a clean root"
    tools/clean-root.sh make "$recipe" >/dev/null
    tools/clean-root.sh run "$recipe" --bind "$scratch" --bind "$PWD/tools" -- \
        "$PWD/tools/package-check-inside.sh" "$scratch/$(basename "$deb")" "$scratch/noise.wav" ||
        fail "the package failed in the clean $recipe root"
done
echo "package check passed in ${recipes[*]}"
