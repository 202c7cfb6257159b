#!/usr/bin/env bash
# One frame on 1, 2, 4, ... up to all cores: 1920x1080 and 3840x2160, 8 and 16 bits, cases 2
# (Scatter 20) and 3 (Scatter animated, shutter 180). Each thread count runs pinned to that many
# processors (taskset) with FENDROLITH_THREADS set to it; the table gives the median frame time
# on the wall clock, the speed-up over one thread, the speed-up per thread, and the 4K/1080p
# cost ratio at each thread count.
# Usage: bench/thread_scaling.sh [BUILD_DIR (default build-bench)]
# Environment: CPUS=LIST the processors to use (default all; the counts go up to their number),
# REPS=N repetitions per case (default 3), CASES=REGEX (default "scatter20|scatter_animated"),
# JOBS=N build jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
reps=${REPS:-3}
cases=${CASES:-scatter20|scatter_animated}
cpus=$(python3 - "${CPUS:-0-$(($(nproc) - 1))}" <<'PY'
import sys
out = []
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    out += range(int(a), int(b or a) + 1)
print(" ".join(map(str, out)))
PY
)
read -r -a cpu_list <<<"$cpus"
cores=${#cpu_list[@]}
counts=()
for ((t = 1; t < cores; t *= 2)); do counts+=("$t"); done
counts+=("$cores")

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target fendrolith_bench -j "${JOBS:-$(nproc)}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), processors ${cpu_list[*]} of $(nproc);" \
     "load average $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%FT%TZ)"
for size in 1920x1080 3840x2160; do
  for t in "${counts[@]}"; do
    list=$(IFS=,; echo "${cpu_list[*]:0:$t}")
    FENDROLITH_THREADS=$t taskset -c "$list" "$build/bench/fendrolith_bench" --size "$size" \
      --benchmark_filter="bit/($cases)/" --benchmark_repetitions="$reps" \
      --benchmark_report_aggregates_only=true --benchmark_format=json \
      >"$work/$size-$t.json" 2>/dev/null
  done
done
python3 - "$work" "${counts[@]}" <<'PY'
import json, sys, os
work, counts = sys.argv[1], [int(c) for c in sys.argv[2:]]
times = {}
for name in os.listdir(work):
    size, t = name[:-5].rsplit("-", 1)
    for b in json.load(open(os.path.join(work, name)))["benchmarks"]:
        # The median of the repetitions, or the one run when there was one.
        if b.get("aggregate_name", "median") != "median":
            continue
        case = b["run_name"].removesuffix("/real_time")
        times[(size, case, int(t))] = b["real_time"]
rows = sorted({(s, c) for s, c, _ in times}, key=lambda k: (k[1], k[0]))
print("| frame | case | " + " | ".join(f"{t} thr ms" for t in counts) +
      f" | speed-up at {counts[-1]} | per thread |")
print("|---|---|" + "---|" * len(counts) + "---|---|")
for size, case in rows:
    ms = [times.get((size, case, t)) for t in counts]
    if None in ms:
        continue
    up = ms[0] / ms[-1]
    print(f"| {size} | {case} | " + " | ".join(f"{m:.1f}" for m in ms) +
          f" | {up:.2f}x | {up / counts[-1]:.2f} |")
print()
print("| case | " + " | ".join(f"4K/1080p at {t}" for t in counts) + " |")
print("|---|" + "---|" * len(counts))
for case in sorted({c for _, c, _ in times}):
    ratios = []
    for t in counts:
        a, b = times.get(("3840x2160", case, t)), times.get(("1920x1080", case, t))
        ratios.append(f"{a / b:.2f}" if a and b else "-")
    print(f"| {case} | " + " | ".join(ratios) + " |")
PY
