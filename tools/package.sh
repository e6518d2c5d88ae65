#!/usr/bin/env bash
# Builds the Debian package from the release build and prints its path:
# build/default/package/thrumlet_<version>_<arch>.deb. Installs what building needs first.
#   tools/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# CPack gives the package's directories and its own members the modes it creates them with:
# Debian's, whatever the caller's umask.
umask 022

tools/install-deps.sh app
# Configured once; later builds reconfigure by themselves when a CMakeLists.txt changed.
[ -f build/default/build.ninja ] || cmake --preset default >/dev/null
cmake --build --preset default --target thrumlet thrumlet-doctor thrumlet-rumble thrumlet-scan thrumlet_docs >&2
out=build/default/package
rm -f "$out"/thrumlet_*.deb
cpack --config build/default/CPackConfig.cmake -B "$out" >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)
deb="$PWD/$out/thrumlet_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
    echo "package: cpack made no $deb" >&2
    exit 1
fi
echo "$deb"
