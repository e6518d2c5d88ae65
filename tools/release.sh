#!/usr/bin/env bash
# Makes the release files of the current commit in one folder (build/release unless named):
#   thrumlet_<version>_<arch>.deb            the Debian package (tools/package.sh)
#   Thrumlet-<version>-windows-x86.zip       Thrumlet.exe, thrumlet-doctor.exe, LICENSE.txt and
#                                            README.txt
#   thrumlet-<version>.tar.gz                the source: git archive of the commit
#   SHA256SUMS                               the three files' checksums
# Refuses a working tree whose tracked files differ from the commit: the programs would not be
# built from the source it ships. Installs what building needs first.
#   tools/release.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "release: $*" >&2
    exit 1
}

out=${1:-build/release}
git diff --quiet HEAD -- || fail "tracked files differ from the last commit; commit them first"
commit=$(git rev-parse HEAD)

tools/install-deps.sh release

echo "-- Debian package"
deb=$(tools/package.sh)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)
[ -n "$version" ] || fail "the release build's cache holds no version"
# The date the builds stamp their files with (cmake/source-date.cmake).
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}

echo "-- Thrumlet.exe and thrumlet-doctor.exe"
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 --target Thrumlet thrumlet-doctor >&2
programs=build/windows-i686/src/app/win32

mkdir -p "$out"
out=$(cd "$out" && pwd)
zip_name=Thrumlet-$version-windows-x86.zip
tarball=thrumlet-$version.tar.gz
rm -f "$out"/thrumlet_*.deb "$out"/Thrumlet-*-windows-x86.zip "$out"/thrumlet-*.tar.gz \
    "$out/SHA256SUMS"
cp "$deb" "$out/"

echo "-- $zip_name"
# The same bytes from the same commit: fixed order, modes and times (the source date, in UTC as
# zip stores local time), and no owner or other extra fields.
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cp "$programs/Thrumlet.exe" "$programs/thrumlet-doctor.exe" "$staging/"
{
    cat LICENSE
    printf '\n\nThrumlet.exe and thrumlet-doctor.exe also hold parts of the MinGW-w64 runtime\n'
    printf 'and of GCC'"'"'s runtime libraries (GPL-3 with the GCC Runtime Library Exception),\n'
    printf 'linked in when they were built. The MinGW-w64 notices follow, as Debian ships\n'
    printf 'them.\n\n'
    cat /usr/share/doc/mingw-w64-i686-dev/copyright
} | sed 's/$/\r/' >"$staging/LICENSE.txt"
sed "s/@PROJECT_VERSION@/$version/g; s/\$/\r/" data/windows/README.txt >"$staging/README.txt"
chmod 644 "$staging"/*
touch -d "@$epoch" "$staging"/*
(cd "$staging" && TZ=UTC zip -X -q "$out/$zip_name" Thrumlet.exe thrumlet-doctor.exe LICENSE.txt \
    README.txt)

echo "-- $tarball"
git archive --format=tar.gz --prefix="thrumlet-$version/" -o "$out/$tarball" "$commit"

(cd "$out" && sha256sum "$(basename "$deb")" "$zip_name" "$tarball" >SHA256SUMS)
echo "-- $out"
(cd "$out" && cat SHA256SUMS)
