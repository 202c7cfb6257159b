# Sourced by the comparison scripts. prepare_baseline_tree ROOT BASELINE SRC: the baseline
# commit's sources checked out at SRC (a worktree removed again when the script exits), with
# today's bench/ and host side copied in, so both builds measure exactly the same cases through
# the same host; the effect keeps the baseline's sources.
prepare_baseline_tree() {
  local root=$1 baseline=$2 src=$3
  if [ -e "$src" ]; then git -C "$root" worktree remove --force "$src" 2>/dev/null || rm -rf "$src"; fi
  git -C "$root" worktree prune
  git -C "$root" worktree add --detach --force "$src" "$baseline" >/dev/null
  # shellcheck disable=SC2064  # the paths are fixed now, on purpose
  trap "git -C '$root' worktree remove --force '$src' >/dev/null 2>&1 || true" EXIT
  rm -rf "$src/bench" "$src/tools" "$src/fuzz"
  cp -r "$root/bench" "$src/bench"
  # The interface header the two sides share must be the same apart from its comments.
  code() { gcc -x c -fpreprocessed -dD -E -P - 2>/dev/null | tr -s ' \n'; }
  # An older baseline keeps it in host/, beside the host kit; its effect includes it from there.
  local contract=api/host_api.h
  git -C "$root" cat-file -e "$baseline:$contract" 2>/dev/null || contract=host/host_api.h
  diff -q <(git -C "$root" show "$baseline:$contract" | code) <(code <"$root/api/host_api.h") \
    >/dev/null || { echo "api/host_api.h differs from the baseline's $contract" >&2; return 1; }
  rm -rf "$src/host" "$src/api" && cp -r "$root/host" "$src/host" && cp -r "$root/api" "$src/api"
  # Today's bench/ labels its tests with the tree's own CMake helpers, which the baseline lacks.
  [ -e "$src/cmake/testing.cmake" ] || {
    mkdir -p "$src/cmake" && cp "$root/cmake/testing.cmake" "$src/cmake/testing.cmake"
    sed -i '1i include(${PROJECT_SOURCE_DIR}/cmake/testing.cmake)' "$src/bench/CMakeLists.txt"
  }
  [ "$contract" = api/host_api.h ] || cp "$root/api/host_api.h" "$src/host/host_api.h"
  # The benchmark asks for the render's default thread count; the baseline renders on one.
  [ -e "$src/render/worker_pool.h" ] || printf '%s\n' '#pragma once' '#include <cstdint>' \
    'namespace fendrolith { inline int32_t DefaultRenderThreads() { return 1; } }' \
    >"$src/render/worker_pool.h"
}
