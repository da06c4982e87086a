#!/usr/bin/env bash
# Installs every Debian 12 package Quillvox needs to build, run and test.
# Idempotent: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang clang-format clang-tidy libclang-rt-14-dev
  # Qt 6
  qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qt6-svg-dev qt6-httpserver-dev qt6-qpa-plugins
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-window
  qml6-module-qtquick-layouts qml6-module-qtquick-templates qml6-module-qtquick-shapes
  qml6-module-qtqml-workerscript qml6-module-qttest qtkeychain-qt6-dev libgl-dev
  # audio
  libsndfile1-dev libsoxr-dev libpulse-dev pulseaudio pulseaudio-utils espeak-ng sox
  # speech engines
  libfftw3-dev libopenblas-dev zlib1g-dev libssl-dev libarchive-dev libyaml-cpp-dev
  libsentencepiece-dev python3 python3-numpy python3-sentencepiece python3-yaml
  # X11 desktop input
  libx11-dev libxi-dev libxtst-dev libxext-dev libxfixes-dev xvfb x11-utils x11-xkb-utils xdotool openbox
  # accounts and backend
  postgresql postgresql-contrib libpq-dev libcpp-httplib-dev gnome-keyring dbus dbus-x11 libsecret-tools
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev desktop-file-utils
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all ${#packages[@]} packages present"
