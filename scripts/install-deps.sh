#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building and running the program needs from Debian 12's packages;
# with --test also what the tests, the benchmarks and the package need (sound servers, X server,
# tools, the desktop entry and metadata validators, the .deb tools, sox for the measuring bench,
# clang with its libFuzzer for the fuzz targets, and the German locale de_DE.UTF-8 that the tests of
# numbers in files run under).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        exec sudo bash "$0" "$@"
    fi
    echo "install-deps.sh: installing packages needs root; run it as root (su -c 'bash $0 $*') or install sudo." >&2
    exit 1
fi

build_and_run=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-qpa-plugins
    gstreamer1.0-pulseaudio gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    fonts-liberation2
    qt6-translations-l10n
    libfftw3-dev libgsl-dev
    libsndfile1-dev libsoxr-dev
    libpulse-dev
    libavformat-dev libavcodec-dev libavutil-dev
)
tests=(
    libgtest-dev
    pulseaudio pulseaudio-utils
    pipewire pipewire-pulse wireplumber dbus-daemon
    xvfb xauth xdotool x11-utils imagemagick libxcb1-dev
    desktop-file-utils appstream librsvg2-bin
    dpkg-dev file
    sox ffmpeg
    libsox-fmt-base  # sox's AMR-NB writer, for the test file no ffmpeg encoder makes
    locales
    clang libclang-rt-14-dev
)

packages=("${build_and_run[@]}")
if [ "${1:-}" = "--test" ]; then
    packages+=("${tests[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The German locale, generated once: its decimal comma is what numbers written to files and to
# stdout must not pick up.
if [ "${1:-}" = "--test" ] && ! locale -a 2>/dev/null | grep -qx 'de_DE\.utf8'; then
    sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -qx 'de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen
fi
