#!/usr/bin/env bash
# `cmake --install` into a temporary prefix, in two steps that ctest runs as tests:
#   moved  BUILD SOURCE WORK WITH_WINDOWS FREI0R PROBE NO_ENTRY BUILD_TYPE WITH_MLT
#          installs, moves the tree elsewhere and checks it: the files the README lists, no
#          path of the build, the source or the first prefix inside, no RPATH, and the moved
#          tool's about text and a render byte for byte the same as the build tree's, also
#          when run through a symbolic link; ffmpeg with the moved tree's frei0r filter the same
#          as with the build tree's
#   lookup BUILD SOURCE WORK WITH_WINDOWS FREI0R PROBE NO_ENTRY BUILD_TYPE WITH_MLT
#          the order in which the tool looks for its module, and every bad setup: no module
#          anywhere, a file that is no module, a library without the entry points; a frei0r
#          folder without the filter, a filter without its module
# FREI0R is hosts, files or none: whether the filter runs in ffmpeg, is only looked for, or is
# not built (see CMakeLists.txt); WITH_MLT is 1 when the MLT filter is built.
set -euo pipefail
step=$1 build=$2 source=$3 work=$4 with_windows=$5 with_frei0r=$6 probe=$7 no_entry=$8 build_type=$9 with_mlt=${10}
. "$(dirname "$0")/common.sh"
unset FENDROLITH_MODULE
rm -rf "$work" && mkdir -p "$work" && cd "$work"

install_into() { cmake --install "$build" --prefix "$1" >/dev/null; }
render_args=(render -q --scatter 25 --mode screen --left-twist -30 --shutter-angle 180)

if [ "$step" = moved ]; then
  install_into "$work/staged"
  mv "$work/staged" "$work/moved"
  prefix=$work/moved

  diff <(readme_files "$source/README.md" "$with_windows" "$with_frei0r" "$with_mlt") <(files_under "$prefix") >&2 ||
    fail "the installed files differ from the README's list (< README, > installed)"
  # Debug and sanitizer builds name their sources in debug data and diagnostics, which the
  # tool never opens; there only the other files are searched. (Without a module beside it a
  # copied tool finds none, step lookup, so it does not fall back to the build's.)
  searched=("$prefix")
  if [ "$build_type" != Release ] && [ "$build_type" != MinSizeRel ]; then
    mapfile -t searched < <(find "$prefix" -type f ! -path "$prefix/bin/*" ! -path "$prefix/lib/*")
  fi
  if grep -rlF -e "$build" -e "$source" -e "$work/staged" "${searched[@]}" >&2; then
    fail "installed files hold an absolute path of the build, the source or the prefix"
  fi
  for f in bin/fendrolith lib/fendrolith/Fendrolith.so lib/ofx/Fendrolith.ofx.bundle/Contents/Linux-x86-64/Fendrolith.ofx; do
    if readelf -d "$prefix/$f" | grep -E 'RPATH|RUNPATH' >&2; then fail "$f has a run path"; fi
  done

  "$build/fendrolith" about >built-about.txt
  "$prefix/bin/fendrolith" about >moved-about.txt
  cmp built-about.txt moved-about.txt || fail "about text of the moved tree differs"
  "$build/fendrolith" "${render_args[@]}" -o built.png
  "$prefix/bin/fendrolith" "${render_args[@]}" -o moved.png
  cmp built.png moved.png || fail "a render from the moved tree differs from the build tree's"

  # On the PATH through a link, as from /usr/local/bin: the link is followed to the tree.
  mkdir on-path && ln -s "$prefix/bin/fendrolith" on-path/fendrolith
  PATH="$work/on-path:$PATH" fendrolith "${render_args[@]}" -o linked.png
  cmp built.png linked.png || fail "a render through a link differs"
  echo "ok: moved tree renders as the build tree does"

  if [ "$with_frei0r" = hosts ]; then
    ffmpeg_filter "$build/frei0r-1" built.rgba
    ffmpeg_filter "$prefix/lib/frei0r-1" moved.rgba
    ffmpeg_filter "$prefix/lib/frei0r-1" plain.rgba format=rgba
    cmp built.rgba moved.rgba || fail "ffmpeg with the moved tree's filter differs from the build tree's"
    ! cmp -s plain.rgba moved.rgba || fail "ffmpeg with the filter left the frames as they were"
    echo "ok: ffmpeg with the moved tree's frei0r filter"
  fi

  # The moved OpenFX bundle in our OFX host: it loads the module beside it and renders as the
  # build's bundle does.
  "$build/ofx_host_run" "$build/Fendrolith.ofx.bundle" built-ofx.raw
  "$build/ofx_host_run" "$prefix/lib/ofx/Fendrolith.ofx.bundle" moved-ofx.raw
  cmp built-ofx.raw moved-ofx.raw || fail "the moved OpenFX bundle renders differently from the build's"
  echo "ok: the moved OpenFX bundle renders as the build's"
  exit 0
fi

[ "$step" = lookup ] || fail "unknown step $step"
install_into "$work/tree"
tree=$work/tree
real_about=$("$build/fendrolith" about)

expect_about() {
  local what=$1 expected=$2; shift 2
  local got
  got=$("$@" 2>&1) || true
  got=${got%%$'\n'*}
  [ "$got" = "$expected" ] || fail "$what: loaded the wrong module (about: $got, expected $expected)"
  echo "ok: $what"
}
first_real=$(printf '%s\n' "$real_about" | head -n 1)

# The order: --module, then FENDROLITH_MODULE, then the build tree, then ../lib/fendrolith/.
expect_about "the installed tree loads its own module" "$first_real" "$tree/bin/fendrolith" about
expect_about "FENDROLITH_MODULE comes before the installed module" "probe module" \
  env FENDROLITH_MODULE="$probe" "$tree/bin/fendrolith" about
expect_about "--module comes before FENDROLITH_MODULE" "$first_real" \
  env FENDROLITH_MODULE="$probe" "$tree/bin/fendrolith" about --module "$tree/lib/fendrolith/Fendrolith.so"
expect_about "an empty FENDROLITH_MODULE counts as not set" "$first_real" \
  env FENDROLITH_MODULE= "$tree/bin/fendrolith" about
mkdir -p order/bin order/lib/fendrolith
cp "$tree/bin/fendrolith" order/bin/
cp "$tree/lib/fendrolith/Fendrolith.so" order/lib/fendrolith/
cp "$probe" order/bin/Fendrolith.so
expect_about "outside a build tree a module beside the tool is not used" "$first_real" order/bin/fendrolith about
touch order/bin/CMakeCache.txt
expect_about "in a build tree its module comes before ../lib/fendrolith/" "probe module" order/bin/fendrolith about

# Bad setups: each one line on stderr and exit code 1, nothing written.
mkdir -p lone/bin
cp "$tree/bin/fendrolith" lone/bin/
expect_one_line_failure "no module anywhere (about)" \
  "no effect module found" "$work/lone/lib/fendrolith/Fendrolith.so" "--module" "FENDROLITH_MODULE" \
  -- lone/bin/fendrolith about
expect_one_line_failure "no module anywhere (render)" "no effect module found" \
  -- lone/bin/fendrolith render -q -o lone.png
[ ! -e lone.png ] || fail "a render without a module wrote its output"
mkdir -p emptybuild
cp "$tree/bin/fendrolith" emptybuild/ && touch emptybuild/CMakeCache.txt
expect_one_line_failure "a build tree without its module" \
  "$work/emptybuild/Fendrolith.so" "$work/lib/fendrolith/Fendrolith.so" -- emptybuild/fendrolith info
expect_one_line_failure "FENDROLITH_MODULE names a missing file" \
  "FENDROLITH_MODULE names $work/nothere.so, which does not exist" \
  -- env FENDROLITH_MODULE="$work/nothere.so" "$tree/bin/fendrolith" about

mkdir -p bad/bin bad/lib/fendrolith
cp "$tree/bin/fendrolith" bad/bin/
printf 'not a module\n' >bad/lib/fendrolith/Fendrolith.so
expect_one_line_failure "a text file in the module's place" \
  "cannot load module $work/bad/lib/fendrolith/Fendrolith.so" -- bad/bin/fendrolith about
expect_one_line_failure "FENDROLITH_MODULE names a text file" "cannot load module" \
  -- env FENDROLITH_MODULE="$work/bad/lib/fendrolith/Fendrolith.so" "$tree/bin/fendrolith" about
cp "$no_entry" bad/lib/fendrolith/Fendrolith.so
expect_one_line_failure "a library without the module's entry points" \
  "lacks the entry point MainEntry" -- bad/bin/fendrolith render -q -o bad.png
[ ! -e bad.png ] || fail "a render with a library that is no module wrote its output"

if [ "$with_frei0r" = hosts ]; then
  # ffmpeg always looks in the system's frei0r folders too; a filter of ours there would answer.
  if found=$(system_filter); then
    echo "note: $found is installed on this machine; the frei0r bad setups are left out"
  else
    mkdir -p no-filter/lib/frei0r-1
    rc=0
    ffmpeg_filter "$work/no-filter/lib/frei0r-1" no-filter.rgba 2>no-filter.err || rc=$?
    [ "$rc" -ne 0 ] || fail "ffmpeg succeeded with a frei0r folder that lacks the filter"
    grep -q fendrolith no-filter.err || fail "ffmpeg's error does not name the filter: $(cat no-filter.err)"
    [ ! -s no-filter.rgba ] || fail "ffmpeg wrote frames without the filter"
    echo "ok: a frei0r folder without the filter: $(head -n 1 no-filter.err)"

    mkdir -p lone-filter/lib/frei0r-1
    cp "$tree/lib/frei0r-1/fendrolith.so" lone-filter/lib/frei0r-1/
    # Without its module the filter names it once, and ffmpeg stops with an error.
    rc=0
    ffmpeg_filter "$work/lone-filter/lib/frei0r-1" lone-filter.rgba 2>lone-filter.err || rc=$?
    [ "$rc" -ne 0 ] || fail "ffmpeg succeeded with a filter whose effect module is missing"
    [ ! -s lone-filter.rgba ] || fail "ffmpeg wrote frames with a filter whose effect module is missing"
    [ "$(grep -c 'fendrolith (frei0r):' lone-filter.err)" = 1 ] &&
      grep -q "cannot load the effect module $work/lone-filter/lib/fendrolith/Fendrolith.so" lone-filter.err ||
      fail "not one line naming the missing module: $(cat lone-filter.err)"
    echo "ok: a filter without its module: $(head -n 1 lone-filter.err)"
  fi
fi
echo "ok: every lookup case"
