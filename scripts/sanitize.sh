#!/usr/bin/env bash
# Runs the whole test suite a second time under AddressSanitizer with UndefinedBehaviorSanitizer
# (no recovery: the first finding fails the test), and the concurrency tests under
# ThreadSanitizer. SANITIZE_ONLY=asan or SANITIZE_ONLY=tsan runs one of the two; BUILD_PREFIX
# sets the build directories' stem (default build: build-asan, build-tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
only=${SANITIZE_ONLY:-all}
prefix=${BUILD_PREFIX:-build}

# The Windows build is not made here (FENDROLITH_WINDOWS=OFF), so no test runs it under wine;
# the Linux module's unload test runs. The soak's peak-memory check measures the sanitizers' own
# bookkeeping here, not the tool's. The frei0r filter's runs in ffmpeg, melt and GStreamer, the
# MLT filter's in melt and the GStreamer element's in GStreamer load an instrumented library into
# hosts that are not; the filters' own tests run instead.
exclude='[Ww]ine|peak_memory|^frei0r\.|^mlt\.|^gstreamer\.'
# Tests that render on several threads at once: the module's worker pool and one frame drawn
# by several threads (WorkerPoolThreads, RenderThreads, the *_threads runs of the pinned hashes
# and the allocation test), the tool's threaded rendering, and the module unloaded after renders
# on its workers from several host threads.
concurrency='Thread|Concurren|Parallel|threads|unload_linux_module'
# Left out of one run each, as they add nothing there: under AddressSanitizer the pinned hashes
# in the processor's own lane set, which the run forced to that set repeats; under
# ThreadSanitizer the allocation test on one thread, where no worker starts.
asan_exclude="$exclude|^exactness\.pinned_hashes\$"
tsan_exclude="$exclude|^allocation\.render_pass_threads_1\$"

# Line tables with inline frames (-g1) are all the reports use; full debug information made
# the builds a third slower.
common="-O1 -g1 -fno-omit-frame-pointer"
# GCC leaves float-to-integer overflow out of "undefined"; it is the fault a render is most
# likely to hide, so it is asked for by name.
asan="$common -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
tsan="$common -fsanitize=thread"

# Ninja compiles a target's files while the targets it links are still being built, so the two
# cores stay busy while the render's largest file compiles (minutes under the sanitizers). A tree
# configured before keeps the generator it has.
generator() { [ -f "$1/CMakeCache.txt" ] || echo -GNinja; }

configure() {
  local build=$1 flags=$2 link=$3
  # The code model tells scripts/test_targets.py which target makes which file.
  mkdir -p "$build/.cmake/api/v1/query" && touch "$build/.cmake/api/v1/query/codemodel-v2"
  # No benchmarks and no Windows cross build: neither is tested here. A shorter soak: the
  # instrumented tool is many times slower, and a race shows in a hundred frames as in five.
  cmake -S . -B "$build" $(generator "$build") -DCMAKE_BUILD_TYPE=Debug -DFENDROLITH_BENCH=OFF -DFENDROLITH_WINDOWS=OFF \
    -DFENDROLITH_SOAK_FRAMES=120 \
    -DCMAKE_C_FLAGS_DEBUG="$flags" -DCMAKE_CXX_FLAGS_DEBUG="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
    -DCMAKE_MODULE_LINKER_FLAGS="$link" >/dev/null
}

if [ "$only" = all ] || [ "$only" = asan ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
  configure "$prefix-asan" "$asan" "-fsanitize=address,undefined,float-cast-overflow"
  cmake --build "$prefix-asan" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_string_checks=1 \
  LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$prefix-asan" --output-on-failure -j "$jobs" -E "$asan_exclude"
fi

if [ "$only" = all ] || [ "$only" = tsan ]; then
  echo "== ThreadSanitizer: tests matching /$concurrency/"
  configure "$prefix-tsan" "$tsan" "-fsanitize=thread"
  # Only what the selected tests run. Which tests a test program holds is known once it is
  # built, so the selection is read from the AddressSanitizer tree built just before, which has
  # every test program and the same tests; without it, everything is built.
  targets=(all)
  if [ "$only" = all ]; then
    needed=$(python3 scripts/test_targets.py "$prefix-asan" -R "$concurrency" -E "$exclude")
    mapfile -t targets <<<"$needed"
  fi
  echo "   building: ${targets[*]}"
  cmake --build "$prefix-tsan" -j "$jobs" --target "${targets[@]}"
  # A test program the selection missed would drop its tests silently: the count must match.
  listed() { ctest --test-dir "$1" -N -R "$concurrency" -E "$exclude" | sed -n 's/^Total Tests: //p'; }
  if [ "$only" = all ] && [ "$(listed "$prefix-tsan")" != "$(listed "$prefix-asan")" ]; then
    echo "sanitize.sh: the ThreadSanitizer tree lists $(listed "$prefix-tsan") tests matching" \
      "/$concurrency/, the AddressSanitizer tree $(listed "$prefix-asan")" >&2
    exit 1
  fi
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitize-tsan.supp" \
    ctest --test-dir "$prefix-tsan" --output-on-failure -j "$jobs" -R "$concurrency" -E "$tsan_exclude" \
    --no-tests=error
fi
