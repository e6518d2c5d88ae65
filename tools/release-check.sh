#!/usr/bin/env bash
# Makes the release with tools/release.sh into FOLDER and checks what each file holds: the four
# files and their checksums; the package's name and version; in the zip exactly Thrumlet.exe (a
# 32-bit PE GUI program) and thrumlet-doctor.exe (a 32-bit PE console program), each the very file
# the Windows build made, the licence and the text for Windows users; in the tarball exactly the
# commit's files, with the commit's date filled in. (tools/reproducible-check.sh builds the
# package and both programs from that tarball.)
#   tools/release-check.sh FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "release-check: $*" >&2
    exit 1
}
[ $# -eq 1 ] || fail "usage: tools/release-check.sh FOLDER"
out=$1

tools/release.sh "$out"
out=$(cd "$out" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)
deb=thrumlet_${version}_$(dpkg --print-architecture).deb
zip_name=Thrumlet-$version-windows-x86.zip
tarball=thrumlet-$version.tar.gz

echo "-- the four files"
listing=$(cd "$out" && ls -1)
expected=$(printf '%s\n' "$deb" "$zip_name" "$tarball" SHA256SUMS | sort)
[ "$listing" = "$expected" ] || fail "the folder holds $(tr '\n' ' ' <<<"$listing")"
[ "$(wc -l <"$out/SHA256SUMS")" -eq 3 ] || fail "SHA256SUMS does not list three files"
(cd "$out" && sha256sum --check --quiet SHA256SUMS) || fail "a checksum does not match"
echo "checksums match"

echo "-- $deb"
[ "$(dpkg-deb -f "$out/$deb" Package)" = thrumlet ] || fail "the package is not thrumlet"
[ "$(dpkg-deb -f "$out/$deb" Version)" = "$version" ] || fail "the package is not version $version"
echo "thrumlet $version"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "-- $zip_name"
members=$(unzip -Z1 "$out/$zip_name" | sort)
[ "$members" = "$(printf '%s\n' LICENSE.txt README.txt Thrumlet.exe thrumlet-doctor.exe)" ] ||
    fail "the zip holds $(tr '\n' ' ' <<<"$members")"
unzip -q "$out/$zip_name" -d "$scratch/zip"
# Each program the very file the windows-i686 build made, whose programs tools/windows-check.sh
# checks: 32-bit, of their kinds, importing only system DLLs, with the resources they must carry.
for program in Thrumlet.exe thrumlet-doctor.exe; do
    cmp -s "$scratch/zip/$program" "build/windows-i686/src/app/win32/$program" ||
        fail "the zip's $program is not the one the windows-i686 build made"
done
tools/windows-check.sh exe || fail "the windows-i686 build's programs fail its checks"
# Windows' own line ends; the licence first, then the runtime's notices.
tr -d '\r' <"$scratch/zip/LICENSE.txt" | head -n "$(wc -l <LICENSE)" | cmp -s - LICENSE ||
    fail "LICENSE.txt does not begin with the licence"
grep -q 'mingw-w64' "$scratch/zip/LICENSE.txt" || fail "LICENSE.txt lacks the MinGW-w64 notices"
grep -q $'\r$' "$scratch/zip/README.txt" || fail "README.txt lacks Windows line ends"
grep -q "^Thrumlet $version for Windows" "$scratch/zip/README.txt" ||
    fail "README.txt does not name version $version"
echo "Thrumlet.exe (PE32 GUI, as built), thrumlet-doctor.exe (PE32 console, as built)," \
    "LICENSE.txt, README.txt"

echo "-- $tarball"
commit=$(git rev-parse HEAD)
tar -tzf "$out/$tarball" | grep -v '/$' | sed "s|^thrumlet-$version/||" | sort >"$scratch/tar-files"
git ls-tree -r --name-only "$commit" | sort >"$scratch/git-files"
diff "$scratch/git-files" "$scratch/tar-files" >&2 || fail "the tarball does not hold the commit's files"
date_file=$(tar -xzOf "$out/$tarball" "thrumlet-$version/cmake/source-date-epoch")
[ "$date_file" = "$(git log -1 --format=%ct "$commit")" ] ||
    fail "the tarball's cmake/source-date-epoch holds '$date_file', not the commit's date"
echo "$(wc -l <"$scratch/tar-files") files of $commit, dated $date_file"
echo "release check passed"
