#!/usr/bin/env bash
# Builds the Debian package, Thrumlet.exe and thrumlet-doctor.exe once more from the release's
# source tarball, in a scratch folder elsewhere, later, with another umask, locale and time zone
# and without any compiler cache, and checks that all three come out byte-identical to what the
# release build made (build/default's package, build/windows-i686's two programs); so do the
# package's programs, as built and as packaged. Where they differ, diffoscope's outline of the difference is printed
# and its whole report kept in FOLDER.
#   tools/reproducible-check.sh TARBALL FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "reproducible-check: $*" >&2
    exit 1
}
[ $# -eq 2 ] || fail "usage: tools/reproducible-check.sh TARBALL FOLDER"
tarball=$(realpath "$1")
[ -f "$tarball" ] || fail "no source tarball $1 (tools/release.sh makes it)"
mkdir -p "$2"
reports=$(cd "$2" && pwd)
here=$PWD

# The release build's files, brought up to date (a no-op when the test command has built them).
echo "-- the release build"
deb=$(tools/package.sh)
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 --target Thrumlet thrumlet-doctor >/dev/null
windows_programs=build/windows-i686/src/app/win32

# Another place, umask, locale and time zone, and real compilations: no compiler launcher or cache
# may hand back an object compiled elsewhere.
scratch=$(mktemp -d /tmp/thrumlet-rebuild.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT # (a timeout's signal still removes the scratch folder)
if [ "$(umask)" = 0022 ]; then new_umask=0077; else new_umask=0022; fi
case "${LC_ALL:-${LANG:-}}" in
C.UTF-8 | C.utf8) new_locale=POSIX ;;
*) new_locale=C.UTF-8 ;;
esac
rebuild() {
    (umask "$new_umask" && cd "$scratch/source" &&
        env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER CCACHE_DISABLE=1 \
            LC_ALL="$new_locale" LANG="$new_locale" TZ=Pacific/Kiritimati "$@")
}
echo "-- building again in $scratch/source (umask $new_umask, locale $new_locale)"
mkdir "$scratch/source"
tar -xzf "$tarball" -C "$scratch/source" --strip-components=1
started=$SECONDS
rebuild_deb=$(rebuild tools/package.sh)
rebuild cmake --preset windows-i686 >/dev/null
rebuild cmake --build --preset windows-i686 --target Thrumlet thrumlet-doctor >/dev/null
echo "built in $((SECONDS - started)) s"

different=0
# Compares two files; where they differ, prints diffoscope's outline and keeps its report.
same() { # name, reference, rebuilt
    if cmp -s "$2" "$3"; then
        echo "  identical: $1"
        return
    fi
    different=1
    local report=$reports/$1.diffoscope.txt
    diffoscope --no-progress --text "$report" "$2" "$3" >/dev/null 2>&1 || true
    echo "  DIFFERENT: $1 (diffoscope's whole report: $report)"
    # Where: the nested members that differ; then the first lines that do (a file diffoscope
    # cannot open is a hex dump, and a Windows program's headers say more than its bytes).
    grep -E '^[│ ]*[├└]── ' "$report" | head -n 40 | sed 's/^/    /' || true
    grep -E '^(│ )*[-+][^-+]' "$report" | head -n 12 | sed 's/^/    /' || true
    if [[ "$1" == *.exe ]]; then
        diff <(i686-w64-mingw32-objdump -p "$2") <(i686-w64-mingw32-objdump -p "$3") |
            grep '^[<>]' | grep -v 'file format' | head -n 12 | sed 's/^/    headers /' || true
    fi
}

echo "-- comparing"
same "$(basename "$deb")" "$deb" "$rebuild_deb"
for program in Thrumlet.exe thrumlet-doctor.exe; do
    same "$program" "$here/$windows_programs/$program" "$scratch/source/$windows_programs/$program"
done
dpkg-deb -x "$deb" "$scratch/reference"
dpkg-deb -x "$rebuild_deb" "$scratch/rebuilt"
for program in thrumlet thrumlet-doctor thrumlet-rumble thrumlet-scan; do
    same "$program" "$scratch/reference/usr/bin/$program" "$scratch/rebuilt/usr/bin/$program"
    built=$(find build/default/src -name "$program" -type f -perm -u+x)
    same "$program.unstripped" "$built" "$scratch/source/$built"
done
[ "$different" -eq 0 ] || fail "the second build differs from the first"
echo "reproducible: the package, its programs, Thrumlet.exe and thrumlet-doctor.exe are" \
    "byte-identical"
