# Helpers shared by the install and package tests (sourced).

fail() { echo "FAIL: $*" >&2; exit 1; }

# The files the README's "Installing" table lists, relative to the prefix, one a line, sorted.
# The table's first column holds one path each; rows of parts this build leaves out (the
# Windows module without the cross build, the frei0r filter and its MLT description, the MLT
# filter with its Kdenlive and Shotcut files, the GStreamer element where FENDROLITH_WITH_GST
# is 0) are dropped. With `package`, the OpenFX bundle is where the package puts it,
# OFX/Plugins/ instead of lib/ofx/.
readme_files() {
  local readme=$1 with_windows=$2 with_frei0r=$3 with_mlt=$4 package=${5-}
  awk '/^## /{inside = ($0 == "## Installing")} inside && /^\| `[^`]+` \|/' "$readme" |
    sed -E 's/^\| `([^`]+)` \|.*/\1/' |
    { if [ "$with_windows" = 1 ]; then cat; else grep -v -e '\.aex$' -e '/Win64/'; fi; } |
    { if [ "$with_frei0r" != none ]; then cat; else grep -v -e '^lib/frei0r-1/' -e '^share/mlt-7/frei0r/'; fi; } |
    { if [ "$with_mlt" = 1 ]; then cat; else grep -v -e '/mlt-7/libmltfendrolith\.so$' -e '^share/mlt-7/fendrolith/' -e '^share/kdenlive/' -e '^share/shotcut/'; fi; } |
    { if [ "$package" = package ]; then sed 's|^lib/ofx/|OFX/Plugins/|'; else cat; fi; } |
    { if [ "${FENDROLITH_WITH_GST:-1}" = 1 ]; then cat; else grep -v '/gstreamer-1\.0/libgstfendrolith\.so$'; fi; } |
    sort
}

# Every file under a directory, relative to it, one a line, sorted.
files_under() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort); }

# Runs a command and checks that it failed with exit code 1 and one line on stderr that holds
# every given fragment. Usage: expect_one_line_failure "what" "fragment..." -- command...
expect_one_line_failure() {
  local what=$1; shift
  local fragments=()
  while [ "$1" != "--" ]; do fragments+=("$1"); shift; done
  shift
  local err rc=0
  err=$("$@" 2>&1 >/dev/null) || rc=$?
  [ "$rc" -eq 1 ] || fail "$what: exit code $rc, expected 1 (stderr: $err)"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: stderr is not one line: $err"
  case $err in fendrolith:\ *) ;; *) fail "$what: stderr does not start with 'fendrolith: ': $err" ;; esac
  local f
  for f in "${fragments[@]}"; do
    case $err in *"$f"*) ;; *) fail "$what: stderr lacks '$f': $err" ;; esac
  done
  echo "ok: $what: $err"
}

# The frei0r filter in ffmpeg on a small generated clip (three frames, 64 wide: a width ffmpeg
# hands over cleanly), frames as raw RGBA in OUT. Usage: ffmpeg_filter FREI0R_PATH OUT [FILTER];
# an empty FREI0R_PATH leaves the variable unset, so ffmpeg searches its standard folders.
ffmpeg_filter() {
  local frei0r_path=$1 out=$2
  local filter=${3-"format=rgba,frei0r=fendrolith:0.3|0.62|0.41|screen|0|0.5|25|ms"}
  local env=(env -u FREI0R_PATH)
  [ -z "$frei0r_path" ] || env+=(FREI0R_PATH="$frei0r_path")
  "${env[@]}" ffmpeg -nostdin -hide_banner -v error -y \
    -f lavfi -i testsrc2=size=64x48:rate=25:duration=0.12 -vf "$filter" \
    -f rawvideo -pix_fmt rgba "$out"
}

# A frei0r filter of ours installed where ffmpeg always looks, which a test cannot hide.
system_filter() {
  local d
  for d in /usr/local/lib/frei0r-1 /usr/lib/frei0r-1 /usr/local/lib64/frei0r-1 /usr/lib64/frei0r-1 \
           "${HOME:-/nonexistent}/.frei0r-1/lib"; do
    if [ -e "$d/fendrolith.so" ]; then echo "$d/fendrolith.so"; return 0; fi
  done
  return 1
}
