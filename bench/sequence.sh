#!/usr/bin/env bash
# Times the command-line tool on a whole sequence: 96 frames of the 1080p benchmark still with
# Scatter animated from 0 to 100, on one thread and on all cores (hyperfine), and the peak
# resident memory (GNU time) at 1, 2 and all threads for 24 and for 96 frames, which must follow
# the thread count, not the frame count.
# Usage: bench/sequence.sh [BUILD_DIR (default build-bench)] [DEPTH 8|16 (default 8)]
# Environment: CPUS=LIST runs everything on those processors only (taskset list such as 0-7;
# "all cores" is then their count), RUNS=N timed runs per command (default 3), WARMUP=N
# (default 1), OIIO_THREADS=N the image library's own threads (the tool keeps them at 1, its
# own workers being the parallelism; this overrides that only where the library honours it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
depth=${2:-8}
pin=()
if [ -n "${CPUS:-}" ]; then
  pin=(taskset -c "$CPUS")
  cores=$(taskset -c "$CPUS" nproc)
else
  cores=$(nproc)
fi
if [ -n "${OIIO_THREADS:-}" ]; then export OPENIMAGEIO_OPTIONS="threads=$OIIO_THREADS"; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The comparison scripts build this tree without the tool; this one needs it.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFENDROLITH_TOOLS=ON >/dev/null
cmake --build "$build" --target fendrolith fendrolith_write_still -j "$(nproc)" >/dev/null
"$build/bench/fendrolith_write_still" "$work/still.tga"

render() {  # threads, frames: one thread is one frame at a time, each on one thread
  local within=""
  if [ "$1" = 1 ]; then within="env FENDROLITH_THREADS=1"; fi
  echo "$within ${pin[*]} $build/fendrolith render $work/still.tga -o $work/out.####.tif" \
       "--depth $depth --frames $2 --scatter 0=0,95=100 --threads $1 --quiet"
}

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $cores cores used${CPUS:+ ($CPUS)}" \
     "of $(nproc); depth $depth${OIIO_THREADS:+; image library threads $OIIO_THREADS}; load average $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%F)"
hyperfine --warmup "${WARMUP:-1}" --runs "${RUNS:-3}" \
  --export-markdown "$work/sequence.md" --export-json "$work/sequence.json" \
  -n "1 thread" "$(render 1 0-95)" \
  -n "$cores threads" "$(render "$cores" 0-95)"
cat "$work/sequence.md"
python3 - "$work/sequence.json" "$cores" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cores = int(sys.argv[2])
one, many = runs["1 thread"]["mean"], runs[f"{cores} threads"]["mean"]
print(f"96 frames: {96 / one:.2f} frames/s on 1 thread, {96 / many:.2f} frames/s on {cores}; "
      f"scaling {one / many:.2f}x = {one / many / cores:.2f} x cores")
PY

# Peak memory must follow threads x frame size, not the number of frames.
for threads in 1 2 "$cores"; do
  for frames in 0-23 0-95; do
    peak=$( { /usr/bin/time -v $(render "$threads" "$frames") >/dev/null; } 2>&1 |
            sed -n 's/.*Maximum resident set size (kbytes): //p')
    echo "peak RSS, $threads threads, frames $frames: $((peak / 1024)) MB"
  done
done
