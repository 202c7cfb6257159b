#!/usr/bin/env bash
# The one command for a fresh clone: installs the Debian packages that are missing, builds the
# module and the fendrolith tool into build/, renders 48 frames of the built-in sample layer
# with an animated Scatter and twist into demo/, and lays every sixth frame out in one picture,
# demo/contact-sheet.png. Under a minute on two cores once the packages are there.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" --target fendrolith

tool=build/fendrolith
rm -rf demo
mkdir -p demo

# Scatter swells and settles again while the right edge twists one way and the left the other;
# a half-open shutter draws each pixel's motion within a frame as a streak.
"$tool" render --frames 0-47 \
  --scatter 0=0,20=30,47=6 --right-twist 0=0,47=160 --left-twist 0=0,47=-120 \
  --shutter-angle 180 -o demo/demo.####.png
"$tool" contact-sheet demo/demo.####.png --frames 0-47x6 --columns 4 --tile-width 200 \
  -o demo/contact-sheet.png

echo
echo "demo/demo.0000.png ... demo/demo.0047.png: the 48 frames (RGBA, straight alpha)"
echo "demo/contact-sheet.png: frames 0, 6, ..., 42 over a checkerboard"
