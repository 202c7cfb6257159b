#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers, no
# recovery) and runs each for a bounded time from its committed seeds, the targets side by side
# when there are cores for it. A crash, a hang (beyond the per-input timeout), a leak or an
# allocation beyond the limit fails the script; the offending input lands in
# <build>/artifacts/. FUZZ_SECONDS sets the time per target (default 60), FUZZ_FORK runs each
# target on that many processes (long local runs), BUILD_PREFIX the build directory's stem.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
fork=${FUZZ_FORK:-0}
jobs=$(nproc)
build=${BUILD_PREFIX:-build}-fuzz
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
link="-fsanitize=address,undefined"

cache="$build/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$cache"; then
  echo "fuzz.sh: $build was configured from another source directory; remove it first" >&2
  exit 1
fi
# The whole tree, so the fuzzers build on the very effect target and flags of every other build;
# the tool, the frei0r filter, the tests, the benchmarks and the Windows build are left out.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFENDROLITH_TOOLS=OFF -DFENDROLITH_FREI0R=OFF -DFENDROLITH_TESTS=OFF -DFENDROLITH_BENCH=OFF \
  -DFENDROLITH_WINDOWS=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" >/dev/null

targets=()
for source in fuzz/*_fuzzer.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"

run_target() {
  local target=$1 work="$build/corpus/$1"
  local extra=()
  if [ "$fork" -gt 0 ]; then extra+=(-fork="$fork" -ignore_crashes=0); fi
  mkdir -p "$work"
  # New inputs go to the scratch corpus; the committed seeds are only read.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "${extra[@]}" "$work" "fuzz/corpus/$target" >"$build/$target.log" 2>&1
}

pids=()
for target in "${targets[@]}"; do
  echo "== $target: ${seconds}s"
  if [ "$jobs" -ge "${#targets[@]}" ] || [ "$fork" -gt 0 ]; then
    run_target "$target" &
    pids+=($!)
  else
    run_target "$target" && pids+=(0) || pids+=(-1)
  fi
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  status=0
  if [ "${pids[$i]}" -gt 0 ]; then wait "${pids[$i]}" || status=$?; else [ "${pids[$i]}" -eq 0 ] || status=1; fi
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/$target.log"
    echo "$target failed; reproducer in $build/artifacts/" >&2
    failed=1
    continue
  fi
  runs=$(awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}' "$build/$target.log")
  if [ "$runs" -eq 0 ]; then
    # Fork mode reports the running total on its progress lines instead.
    runs=$(awk '/^#[0-9]+/ {n = substr($1, 2)} END {print n + 0}' "$build/$target.log")
  fi
  echo "  $target: ${runs:-?} inputs run, $(find "$build/corpus/$target" -type f | wc -l) in the scratch corpus"
done
exit "$failed"
