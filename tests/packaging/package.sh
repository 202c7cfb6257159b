#!/usr/bin/env bash
# The Debian package, in steps that ctest runs as tests (WORK holds the package between them):
#   build    BUILD WORK                 cpack -G DEB from the build into WORK
#   contents BUILD WORK SOURCE WINDOWS FREI0R MLT
#                                       its files are the README's list under /usr, owned by root
#   control  BUILD WORK VERSION         its control fields, and the version everywhere it shows
#   lintian  BUILD WORK                 Debian's checker finds no error (warnings are printed)
#   remove   BUILD WORK                 no maintainer scripts; installed and removed again in a
#                                       private dpkg root, nothing of it stays (no "rc" state)
#   root     BUILD WORK FREI0R          unpacked into a throw-away root, the installed tool's
#                                       about text and a render match the build tree's, and so
#                                       does ffmpeg with the installed frei0r filter
#   system   BUILD WORK FREI0R          as root: the unpacked files laid over /usr in a private
#                                       mount namespace (the machine's own /usr is untouched),
#                                       `fendrolith` from the PATH and ffmpeg without FREI0R_PATH
#                                       render as the build tree does, melt and GStreamer list
#                                       the filter; exit code 77 (skipped) when not root
# FREI0R is hosts, files or none: whether the filter runs in the hosts, is only looked for, or is
# not built (see CMakeLists.txt).
set -euo pipefail
step=$1 build=$2 work=$3
. "$(dirname "$0")/common.sh"
unset FENDROLITH_MODULE

the_deb() {
  local debs=("$work"/fendrolith_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one fendrolith_*.deb in $work"
  printf '%s\n' "${debs[0]}"
}

case $step in
build)
  rm -rf "$work" && mkdir -p "$work"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  deb=$(the_deb)
  echo "ok: built $(basename "$deb")"
  ;;
contents)
  source=$4 with_windows=$5 with_frei0r=$6 with_mlt=$7
  deb=$(the_deb)
  listing=$(dpkg-deb --contents "$deb")
  printf '%s\n' "$listing"
  outside=$(printf '%s\n' "$listing" | awk '$6 !~ /^\.\/usr\//' | grep -v ' \./$' || true)
  [ -z "$outside" ] || fail "entries outside /usr: $outside"
  owners=$(printf '%s\n' "$listing" | awk '$2 != "root/root"')
  [ -z "$owners" ] || fail "entries not owned by root: $owners"
  diff <(readme_files "$source/README.md" "$with_windows" "$with_frei0r" "$with_mlt" package | sed 's|^|usr/|') \
       <(printf '%s\n' "$listing" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort) >&2 ||
    fail "the package's files differ from the README's list (< README, > package)"
  echo "ok: the package holds the README's files under /usr"
  ;;
control)
  version=$4
  deb=$(the_deb)
  dpkg-deb --info "$deb"
  field() { dpkg-deb --field "$deb" "$1"; }
  expect_field() {
    local name=$1 pattern=$2 value
    value=$(field "$name")
    [[ $value =~ $pattern ]] || fail "field $name is '$value', expected /$pattern/"
  }
  expect_field Package '^fendrolith$'
  expect_field Version "^${version//./\\.}$"
  expect_field Architecture "^$(dpkg --print-architecture)$"
  expect_field Maintainer '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$'
  expect_field Section '^video$'
  expect_field Priority '^optional$'
  expect_field Installed-Size '^[0-9]+$'
  # Computed from the binaries' shared libraries, never written by hand.
  for lib in libc6 'libstdc\+\+6' 'libopenimageio[0-9.]+' 'libpng16-16'; do
    expect_field Depends "(^|, )$lib \(>= [^)]+\)(,|$)"
  done
  if dpkg-deb --contents "$deb" | grep -q '/libmltfendrolith\.so$'; then
    expect_field Depends '(^|, )libmlt7 \(>= [^)]+\)(,|$)'
  fi
  description=$(field Description)
  [ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "no long description: $description"

  # The version is the module's: the same in its about text and in the changelog's first entry.
  rm -rf "$work/control" && mkdir -p "$work/control"
  dpkg-deb -x "$deb" "$work/control/root"
  changelog=$work/control/root/usr/share/doc/fendrolith/changelog.gz
  gzip -t "$changelog" || fail "changelog.gz is not gzip data"
  top=$(gzip -dc "$changelog")
  top=${top%%$'\n'*}
  [[ $top =~ ^fendrolith\ \(${version//./\\.}\)\  ]] ||
    fail "the changelog's first entry '$top' is not for version $version"
  about=$("$build/fendrolith" about)
  [[ $about == *", v$version "* ]] || fail "the module's about text does not show v$version: $about"
  echo "ok: control fields, version $version in the package, the changelog and the module"
  ;;
lintian)
  deb=$(the_deb)
  rc=0
  report=$(lintian --pedantic --fail-on error "$deb" 2>&1) || rc=$?
  printf '%s\n' "$report"
  if [ "$rc" -ne 0 ] || printf '%s\n' "$report" | grep -q '^E: '; then
    fail "lintian reports errors (exit code $rc)"
  fi
  echo "ok: lintian reports no error"
  ;;
remove)
  deb=$(the_deb)
  rm -rf "$work/remove" && mkdir -p "$work/remove/control"
  dpkg-deb --control "$deb" "$work/remove/control"
  scripts=$(cd "$work/remove/control" && ls | grep -Ev '^(control|md5sums)$' || true)
  [ -z "$scripts" ] || fail "the package holds maintainer files: $scripts"
  # A dpkg database of its own in a throw-away root; the machine's is never touched.
  root=$work/remove/root
  admin=$root/var/lib/dpkg
  mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" && touch "$admin/status"
  mydpkg() { dpkg --force-not-root --force-depends --root="$root" --log=/dev/null "$@"; }
  mydpkg --install "$deb" >/dev/null || fail "dpkg could not install the package"
  [ -x "$root/usr/bin/fendrolith" ] || fail "dpkg did not install usr/bin/fendrolith"
  mydpkg --remove fendrolith >/dev/null || fail "dpkg could not remove the package"
  state=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' fendrolith 2>/dev/null || true)
  [ -z "$state" ] || fail "after removal dpkg keeps the package in state '$state'"
  left=$(cd "$root" && find . -mindepth 1 -not -path './var*' -not -type d)
  [ -z "$left" ] || fail "files left after removal: $left"
  echo "ok: no maintainer scripts; removed, the package leaves no state and no files"
  ;;
root)
  with_frei0r=$4
  deb=$(the_deb)
  root=$work/root
  rm -rf "$root" && mkdir -p "$root"
  dpkg -x "$deb" "$root"
  cd "$work"
  cmp <("$build/fendrolith" about) <("$root/usr/bin/fendrolith" about) ||
    fail "about text of the installed tool differs"
  args=(render -q --scatter 40 --right-twist 60 --mode add --depth 16)
  "$build/fendrolith" "${args[@]}" -o built.png
  "$root/usr/bin/fendrolith" "${args[@]}" -o installed.png
  cmp built.png installed.png || fail "a render of the installed tool differs from the build tree's"
  manual=$(gzip -dc "$root/usr/share/man/man1/fendrolith.1.gz")
  [[ $manual == ".TH FENDROLITH 1 "* ]] || fail "the manual page is not one"
  # It names what the tool reads and writes: EXR and movies as well as images and sequences.
  for what in 'image sequences and movies' '.exr' '.mp4' '.mov' '.mkv' '.webm' 'EXR' 'FFmpeg'; do
    [[ $manual == *"$what"* ]] || fail "the manual page does not name $what"
  done
  echo "ok: the tool unpacked from the package renders as the build tree's"
  if [ "$with_frei0r" = hosts ]; then
    # Installed, the filter is in /usr/lib/frei0r-1, one of the folders ffmpeg searches.
    ffmpeg_filter "$build/frei0r-1" built.rgba
    ffmpeg_filter "$root/usr/lib/frei0r-1" installed.rgba
    cmp built.rgba installed.rgba || fail "ffmpeg with the unpacked filter differs from the build tree's"
    echo "ok: ffmpeg with the frei0r filter unpacked from the package"
  fi
  ;;
system)
  with_frei0r=$4
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: laying the package over /usr needs root and mount namespaces"
    exit 77
  fi
  deb=$(the_deb)
  root=$work/system
  rm -rf "$root" && mkdir -p "$root"
  dpkg -x "$deb" "$root"
  cd "$work"
  "$build/fendrolith" render -q --scatter 15 --mode alpha-add -o system-built.png
  [ "$with_frei0r" != hosts ] || ffmpeg_filter "$build/frei0r-1" system-built.rgba
  # Inside the namespace: the package's directories over the machine's, as after apt install.
  rc=0
  unshare --mount --propagation private \
    env -u FREI0R_PATH -u MLT_FREI0R_PLUGIN_PATH -u FENDROLITH_MODULE HOME="$work" \
      ROOT="$root" WITH_FREI0R="$with_frei0r" bash -c '
    set -euo pipefail
    . "$0"
    for d in bin lib share; do
      mount -t overlay overlay -o "lowerdir=$ROOT/usr/$d:/usr/$d" "/usr/$d" ||
        { echo "skipped: no overlay file system here"; exit 77; }
    done
    [ "$(command -v fendrolith)" = /usr/bin/fendrolith ] || fail "fendrolith is not /usr/bin/fendrolith"
    fendrolith render -q --scatter 15 --mode alpha-add -o system.png
    if [ "$WITH_FREI0R" = hosts ]; then
      ffmpeg_filter "" system.rgba
      # melt and GStreamer list the filter from their standard folders too.
      filters=$(melt -query filters 2>/dev/null)
      [[ $filters == *frei0r.fendrolith* ]] || fail "melt does not list frei0r.fendrolith"
      GST_REGISTRY=$HOME/gst-registry.bin gst-inspect-1.0 frei0r-filter-fendrolith >/dev/null ||
        fail "GStreamer has no element frei0r-filter-fendrolith"
    fi
    [ -f /usr/share/man/man1/fendrolith.1.gz ] || fail "no manual page in /usr/share/man/man1"
  ' "$(dirname "$0")/common.sh" || rc=$?
  [ "$rc" -ne 77 ] || exit 77
  [ "$rc" -eq 0 ] || fail "the run inside the mount namespace failed"
  cmp system-built.png system.png || fail "fendrolith from /usr renders differently"
  if [ "$with_frei0r" = hosts ]; then
    cmp system-built.rgba system.rgba || fail "ffmpeg with the filter in /usr/lib/frei0r-1 differs"
    echo "ok: ffmpeg, melt and GStreamer find the filter in /usr/lib/frei0r-1 without FREI0R_PATH"
  fi
  echo "ok: the package laid over /usr: fendrolith from the PATH renders as the build tree's"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
