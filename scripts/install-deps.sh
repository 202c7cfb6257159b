#!/usr/bin/env bash
# Installs from Debian whatever the build, the tests and the tool need and the machine lacks.
set -euo pipefail

packages=(
  build-essential cmake ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libopenimageio-dev libcli11-dev libpng-dev libimath-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev ffmpeg pkg-config
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64
  python3 python3-pefile
  clang libclang-rt-14-dev
  hyperfine time
  dpkg-dev fakeroot file lintian
  frei0r-plugins-dev melt libmlt-dev libmlt++-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
