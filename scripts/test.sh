#!/usr/bin/env bash
# Builds everything and runs the whole test suite; then the suite again under AddressSanitizer
# with UndefinedBehaviorSanitizer and the concurrency tests under ThreadSanitizer
# (scripts/sanitize.sh), and each fuzz target for FUZZ_SECONDS seconds (scripts/fuzz.sh, default
# 30). Any failure fails the script. TEST_QUICK=1 stops after the ordinary suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
start=$SECONDS
stage() { echo "== $1 done after $((SECONDS - start)) s"; }

# The ci preset (CMakePresets.json): everything, into build/; a missing tool or library is an
# error there, never a skip. It keeps CMake's default generator: make's job server holds the
# Windows cross build, a build of its own, to the -j given here.
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"
stage "test suite"
if [ "${TEST_QUICK:-0}" = 1 ]; then exit 0; fi

bash scripts/sanitize.sh
stage "sanitizers"
FUZZ_SECONDS=${FUZZ_SECONDS:-30} bash scripts/fuzz.sh
stage "fuzzing"
