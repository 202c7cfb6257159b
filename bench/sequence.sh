#!/usr/bin/env bash
# Times the command-line tool on a whole sequence: 96 frames of the 1080p benchmark still with
# Scatter animated from 0 to 100, on one thread and on all cores (hyperfine), and the peak
# resident memory of each (GNU time). Usage: bench/sequence.sh [BUILD_DIR] [DEPTH (8|16)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
depth=${2:-8}
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target fendrolith fendrolith_write_still -j "$cores" >/dev/null
"$build/bench/fendrolith_write_still" "$work/still.tga"

render() {  # threads, frames
  echo "$build/fendrolith render $work/still.tga -o $work/out.####.tif --depth $depth" \
       "--frames $2 --scatter 0=0,95=100 --threads $1 --quiet"
}

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $cores cores; depth $depth"
hyperfine --warmup 1 --runs "${RUNS:-3}" \
  --export-markdown "$work/sequence.md" \
  -n "1 thread" "$(render 1 0-95)" \
  -n "$cores threads" "$(render "$cores" 0-95)"
cat "$work/sequence.md"

# Peak memory must follow threads x frame size, not the number of frames.
for threads in 1 "$cores"; do
  for frames in 0-23 0-95; do
    peak=$( { /usr/bin/time -v $(render "$threads" "$frames") >/dev/null; } 2>&1 |
            sed -n 's/.*Maximum resident set size (kbytes): //p')
    echo "peak RSS, $threads threads, frames $frames: $((peak / 1024)) MB"
  done
done
