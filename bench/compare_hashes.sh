#!/usr/bin/env bash
# Long randomised exactness check against the baseline: renders COUNT randomised cases plus
# every frame case with the baseline commit's render pass and with the current tree's, shares
# the cases out over all cores, and compares every output hash. The baseline's list is kept in
# build-baseline/ and reused while the baseline and the case generator stay the same.
# Usage: bench/compare_hashes.sh [COUNT (default 100000)] [BASELINE_COMMIT]
# Exits non-zero on the first differing byte of any case; prints the number of cases compared.
# FENDROLITH_THREADS=N renders on N threads, where only the codes of stopped cases are compared.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-100000}
baseline=${2:-}
if [ -z "$baseline" ]; then
  baseline=$(git -C "$root" log --format=%H --grep='^Render pass: straightforward version' | tail -1)
fi
[ -n "$baseline" ] || { echo "no baseline commit: pass one" >&2; exit 1; }
jobs=$(nproc)
# One render thread each (the shards already fill the cores): that is exactly the plain pass,
# stops included; on several threads a stopped render may draw more rows than the baseline.
export FENDROLITH_THREADS=${FENDROLITH_THREADS:-1}
out=$root/build-baseline
mkdir -p "$out"

build() {  # source dir, build dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DFENDROLITH_TOOLS=OFF -DFENDROLITH_BENCH=OFF \
    -DFENDROLITH_TESTS=OFF >"$2.configure.log" 2>&1 || { cat "$2.configure.log"; return 1; }
  cmake --build "$2" --target fendrolith_render_hashes -j "$jobs" >"$2.build.log" 2>&1 ||
    { tail -40 "$2.build.log"; return 1; }
}

hashes() {  # binary, output file: every shard on its own core, lines sorted by case name
  local parts=()
  for ((i = 0; i < jobs; i++)); do
    "$1" --count "$count" --shard "$i/$jobs" -o "$2.part$i" &
    parts+=("$2.part$i")
  done
  wait
  grep -vh '^#' "${parts[@]}" | sort >"$2"
  rm -f "${parts[@]}"
}

# The baseline's render pass with today's bench/ sources, as compare_baseline.sh builds it.
key=$(git -C "$root" rev-parse --short "$baseline")-$(cat "$root"/bench/exactness_cases.* \
  "$root"/bench/scenes.* "$root"/bench/bench_host.* "$root"/bench/bench_cases.* | sha1sum | cut -c1-12)
reference=$out/hashes-$key-$count.txt
if [ ! -s "$reference" ]; then
  src=$out/src-hashes
  # shellcheck source=bench/baseline_tree.sh
  source "$root/bench/baseline_tree.sh"
  prepare_baseline_tree "$root" "$baseline" "$src"
  build "$src" "$out/build-hashes"
  hashes "$out/build-hashes/bench/fendrolith_render_hashes" "$reference.tmp"
  mv "$reference.tmp" "$reference"
fi

build "$root" "$root/build-bench-hashes"
current=$root/build-bench-hashes/hashes-$count.txt
hashes "$root/build-bench-hashes/bench/fendrolith_render_hashes" "$current"
cases=$(wc -l <"$reference")
if [ "$FENDROLITH_THREADS" != 1 ]; then
  # A stopped render may have drawn more rows on several threads: its code must be the same,
  # and every render that ran to its end the same to the byte.
  stopped=$(awk '$2 != 0' "$reference" | wc -l)
  for f in "$reference" "$current"; do
    awk '{ print $1, $2, ($2 == 0 ? $3 : "-") }' "$f" >"$f.ended"
  done
  reference=$reference.ended
  current=$current.ended
  echo "$FENDROLITH_THREADS threads: the hashes of $stopped stopped cases are not compared"
fi
if ! diff -q "$reference" "$current" >/dev/null; then
  echo "MISMATCH: $(diff "$reference" "$current" | grep -c '^>') of $cases cases differ:" >&2
  diff "$reference" "$current" | head -20 >&2
  exit 1
fi
echo "identical: $cases cases (count $count) against baseline $(git -C "$root" log -1 --format='%h %s' "$baseline")"
