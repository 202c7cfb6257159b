#!/usr/bin/env bash
# Times a still through the command-line tool against its parts, side by side (hyperfine): the
# image library's own copy of the file (read, then written as a zip TIFF, on every core), the
# tool passing the still through (Scatter 0: read and write only) and rendering it (Scatter 20),
# on one thread and on all; and the effect's own one-frame time (fendrolith_bench, the same
# size, case 2). The target: the tool's still takes no longer than the copy and the frame.
# Usage: bench/still_io.sh [BUILD_DIR (default build-bench)] [WxH (default 3840x2160)]
# Environment: CPUS=LIST runs everything on those processors only (taskset), RUNS=N (default 5),
# BASELINE=DIR times the tool and module of another build (e.g. of an older commit) beside these.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
size=${2:-3840x2160}
pin=()
if [ -n "${CPUS:-}" ]; then
  pin=(taskset -c "$CPUS")
  cores=$(taskset -c "$CPUS" nproc)
else
  cores=$(nproc)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The comparison scripts build this tree without the tool; this one needs it.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFENDROLITH_TOOLS=ON >/dev/null
cmake --build "$build" --target fendrolith Fendrolith fendrolith_write_still fendrolith_image_copy \
  fendrolith_bench -j "$(nproc)" >/dev/null
"$build/bench/fendrolith_write_still" "$work/still.tga" "$size"
"$build/bench/fendrolith_image_copy" "$work/still.tga" "$work/still.tif"

tool() {  # threads, scatter[, build]
  local from=${3:-$build}
  echo "${pin[*]} $from/fendrolith render --module $from/Fendrolith.so $work/still.tif" \
       "-o $work/out.tif --scatter $2 --threads $1 --quiet"
}
baseline=()
if [ -n "${BASELINE:-}" ]; then
  baseline=(-n "baseline tool, pass-through, $cores threads" "$(tool "$cores" 0 "$BASELINE")"
            -n "baseline tool, Scatter 20, $cores threads" "$(tool "$cores" 20 "$BASELINE")")
fi
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $cores cores used${CPUS:+ ($CPUS)} of $(nproc);" \
     "still $size 8-bit TIFF; load average $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%FT%TZ)"
hyperfine --warmup 1 --runs "${RUNS:-5}" --export-markdown "$work/still.md" --export-json "$work/still.json" \
  -n "image library copy" "${pin[*]} $build/bench/fendrolith_image_copy $work/still.tif $work/copy.tif" \
  -n "tool, pass-through, $cores threads" "$(tool "$cores" 0)" \
  -n "tool, Scatter 20, $cores threads" "$(tool "$cores" 20)" \
  -n "tool, Scatter 20, 1 thread" "$(tool 1 20)" "${baseline[@]}"
cat "$work/still.md"
python3 - "$work/still.json" <<'PY'
import json, sys
print("medians:")
for result in json.load(open(sys.argv[1]))["results"]:
    print(f"  {result['command']}: {result['median'] * 1000:.0f} ms")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
FENDROLITH_THREADS=$cores "${pin[@]}" "$build/bench/fendrolith_bench" --size "$size" \
  --benchmark_filter='8bit/scatter20/' --benchmark_repetitions="${RUNS:-5}" \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|Benchmark"
