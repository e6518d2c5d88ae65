#!/usr/bin/env bash
# Installs the Debian packages Thrumlet needs, only when some are missing.
#   tools/install-deps.sh app    what building and running the application needs
#   tools/install-deps.sh demo   that, plus what the headless demo, benchmarks and Linux tests need
#   tools/install-deps.sh release  the application's, plus Thrumlet.exe's and the zip's
#   tools/install-deps.sh test   that, plus the Windows build's checks: the whole test suite
set -euo pipefail

app_packages=(
    build-essential cmake ninja-build pkg-config
    libsdl2-dev libpulse-dev qt6-base-dev
    qt6-wayland
    libsndfile1-dev libsoxr-dev zlib1g-dev
    dpkg-dev file
)
test_packages=(
    clang libclang-rt-14-dev clang-format
    libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
    pulseaudio pulseaudio-utils
    pipewire pipewire-pulse wireplumber dbus
    python3 python3-pyatspi at-spi2-core
    desktop-file-utils appstream
    fonts-dejavu-core xvfb xauth x11-utils xdotool openbox imagemagick librsvg2-bin
    valgrind
    sox lintian
    debootstrap
    unzip diffoscope-minimal
)
# The Windows build's checks (tools/windows-check.sh), part of the test suite. Wine itself runs in
# a clean root (tools/clean-root.sh), not on this machine.
windows_packages=(
    g++-mingw-w64-i686 binutils-mingw-w64 libgtest-dev
    imagemagick
)

# What tools/release.sh needs beside the application's packages.
release_packages=(git g++-mingw-w64-i686 binutils-mingw-w64 zip)

wanted=("${app_packages[@]}")
case "${1:-app}" in
demo) wanted+=("${test_packages[@]}") ;;
release) wanted+=("${release_packages[@]}") ;;
test) wanted+=("${test_packages[@]}" "${windows_packages[@]}" "${release_packages[@]}") ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
