#!/usr/bin/env bash
# Builds the benchmark twice, against the first straightforward render pass (the baseline
# commit) and against the current tree, runs both one after the other on this machine and
# prints the speed-up per case. The baseline gets the current bench/ sources, so both measure
# exactly the same cases.
# Usage: bench/compare_baseline.sh [BASELINE_COMMIT] [extra benchmark arguments...]
#   BASELINE_COMMIT  default: the commit "Render pass: straightforward version"; "" keeps it
#   e.g. bench/compare_baseline.sh "" --benchmark_filter=8bit/ --benchmark_min_time=1
# Environment: BENCH_CPU=N runs both benchmarks on processor N only (taskset), BENCH_OUT=DIR
# where the JSON results go (default build-baseline/results). Builds: build-baseline/ and
# build-bench/. The table at the end compares the medians of 3 repetitions.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=${1:-}
[ $# -gt 0 ] && shift
if [ -z "$baseline" ]; then
  baseline=$(git -C "$root" log --format=%H --grep='^Render pass: straightforward version' | tail -1)
fi
if [ -z "$baseline" ]; then
  echo "no baseline commit: pass one, or commit \"Render pass: straightforward version\"" >&2
  exit 1
fi
jobs=$(nproc)
out=${BENCH_OUT:-$root/build-baseline/results}
mkdir -p "$out"

# The baseline's sources in a worktree of their own, with today's bench/ and host side.
# shellcheck source=bench/baseline_tree.sh
source "$root/bench/baseline_tree.sh"
src=$root/build-baseline/src
prepare_baseline_tree "$root" "$baseline" "$src"

build() {  # source dir, build dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DFENDROLITH_TOOLS=OFF -DFENDROLITH_BENCH=ON \
    >"$2.configure.log" 2>&1 || { cat "$2.configure.log"; return 1; }
  cmake --build "$2" --target fendrolith_bench -j "$jobs" >"$2.build.log" 2>&1 ||
    { tail -40 "$2.build.log"; return 1; }
}
mkdir -p "$root/build-baseline"
build "$src" "$root/build-baseline/build"
build "$root" "$root/build-bench"

args=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@")
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; load average" \
     "$(cut -d' ' -f1-3 /proc/loadavg); $(date -u '+%F %H:%M') UTC${BENCH_CPU:+; pinned to CPU $BENCH_CPU}"
echo "== baseline $(git -C "$root" log -1 --format='%h %s' "$baseline")"
"${pin[@]}" "$root/build-baseline/build/bench/fendrolith_bench" "${args[@]}" \
  --benchmark_out="$out/baseline.json" --benchmark_out_format=json
echo "== current $(git -C "$root" log -1 --format='%h %s')$(git -C "$root" diff --quiet HEAD -- render transfer || echo ' (with uncommitted changes)')"
"${pin[@]}" "$root/build-bench/bench/fendrolith_bench" "${args[@]}" \
  --benchmark_out="$out/current.json" --benchmark_out_format=json
python3 "$root/bench/compare_results.py" "$out/baseline.json" "$out/current.json"
