#!/usr/bin/env bash
# The frei0r filter in real hosts, each frame compared byte for byte with `fendrolith render` of
# the same input frame at the frame and values it stands for. One step per run:
#   hosts.sh STEP BUILD WORK
#   ffmpeg-safe    ffmpeg at a width whose frames it times properly (64x48), from frame 2 on,
#                  so the time is the frame's own and not a count
#   ffmpeg-576     ffmpeg at 720x576, where it passes no usable time: frames count from 0
#   ffmpeg-widths[-noavx512|-nosimd]
#                  ffmpeg at widths with packed and padded rows, with its default processor
#                  flags, -cpuflags -avx512 or -cpuflags 0: each frame is the tool's at its own
#                  frame, or at the filter's count from 0 where the filter said once that
#                  ffmpeg passed no time, or the input unchanged where it said it cannot place
#                  the rows
#   melt-animated  melt animating Scatter as a double (its own keyframes)
#   melt-keys      melt with the filter's Scatter Keys and a 180-degree shutter
#   melt-metadata  melt's description of the filter from the build's MLT file: what melt gathers
#                  from the filter itself, but with the version as text, the build's
#   gst            gst-launch-1.0 with keys, a twist and a transfer mode
#   gst-mp4        gst-launch-1.0 with an H.264 .mp4 with B-frames, its time made the stream's
#                  own by identity single-segment=true, so keys land on the frames they name
#   installed      ffmpeg with the filter of a `cmake --install` tree, moved elsewhere: it finds
#                  the module installed beside it, not the build tree's
#   unloadable     ffmpeg and melt with a module that is cut short, a FIFO, not a module, one
#                  whose dynamic segment is zeroed or one built for another machine: one line;
#                  ffmpeg stops with an error and writes no frame, melt passes every frame
#                  through unchanged (no crash, hang or black frame)
# The README's commands are copied from here.
set -euo pipefail
step=$1 build=$2 work=$3
. "$(dirname "${BASH_SOURCE[0]}")/../../support/host_compare.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
export FREI0R_PATH=$build/frei0r-1
export GST_REGISTRY=$work/gst-registry.bin  # a fresh scan finds the filter just built
tool=$build/fendrolith
unset FENDROLITH_MODULE
need ffmpeg melt gst-launch-1.0

# A clip of SIZE and N frames at 25 fps.
make_clip() { clip_of "$1" 25 "$2" 'r(X,Y)'; }

# How many lines of host.log hold TEXT.
said() { grep -c -- "$1" host.log || true; }

# ffmpeg_widths CPUFLAGS...: one clip per width, from its second frame on, with keys that give
# each frame another Scatter.
ffmpeg_widths() {
  local width
  for width in 64 80 96 720 854 1366 1920; do
    mkdir "$width" && cd "$width"
    make_clip "${width}x16" 3
    host ffmpeg -v error "$@" -i clip.mkv -vf "trim=start_frame=1,frei0r=fendrolith:0.25|0.625|0.5|add|0|0.5|25|ms|'0@10;2@40'" out%d.png
    local refused counted first
    refused=$(said "cannot place") counted=$(said "passed no time")
    [ "$refused" -le 1 ] && [ "$counted" -le 1 ] || { cat host.log >&2; fail "$step: width $width: said more than once"; }
    if [ "$refused" = 1 ]; then
      for f in 1 2; do
        cmp -s <(rgba "in$f.png") <(rgba "out$f.png") || fail "$step: width $width: a refused frame changed"
      done
    else
      first=1
      [ "$counted" = 1 ] && first=0
      same in1.png out1.png "$first" --scatter '0@10;2@40' --right-twist 90 --mode add
      same in2.png out2.png "$((first + 1))" --scatter '0@10;2@40' --right-twist 90 --mode add
    fi
    echo "width $width: $([ "$refused" = 1 ] && echo refused || { [ "$counted" = 1 ] && echo counted || echo timed; })"
    cd ..
  done
}

# passed_through HOST_OUTPUT FIRST COUNT: the host's frames FIRST.. are the clip's frames 0..
passed_through() {
  local output=$1 first=$2 count=$3 f
  for ((f = 0; f < count; f++)); do
    cmp -s <(rgba "in$f.png") <(rgba "$(printf "$output" $((first + f)))") ||
      fail "$step: frame $f did not pass through unchanged"
  done
}

# one_reason LOG TEXT: the filter said why in exactly one line holding TEXT.
one_reason() {
  [ "$(grep -c 'fendrolith (frei0r):' "$1")" = 1 ] && grep -q "fendrolith (frei0r): cannot load .*$2" "$1" ||
    { cat "$1" >&2; fail "$step: not one line naming \"$2\""; }
}

case $step in
ffmpeg-safe)
  make_clip 64x48 4
  host ffmpeg -v error -i clip.mkv -vf "trim=start_frame=2,frei0r=fendrolith:0.25|0.625|0.5|add|0.25|0.5|25|ms|'0@10;3@40'" out%d.png
  same in2.png out1.png 2 --scatter '0@10;3@40' --right-twist 90 --mode add --shutter-angle 180
  same in3.png out2.png 3 --scatter '0@10;3@40' --right-twist 90 --mode add --shutter-angle 180
  ;;
ffmpeg-576)
  make_clip 720x576 3
  host ffmpeg -v error -i clip.mkv -vf "trim=start_frame=1,frei0r=fendrolith:0.25|0.5|0.375|screen|0|0.5|25|ms|'0@10;3@40'" out%d.png
  # Frames 1 and 2 of the clip are the filter's frames 0 and 1.
  same in1.png out1.png 0 --scatter '0@10;3@40' --left-twist -90 --mode screen
  same in2.png out2.png 1 --scatter '0@10;3@40' --left-twist -90 --mode screen
  ;;
ffmpeg-widths)
  ffmpeg_widths
  ;;
ffmpeg-widths-noavx512)
  ffmpeg_widths -cpuflags -avx512
  ;;
ffmpeg-widths-nosimd)
  ffmpeg_widths -cpuflags 0
  ;;
melt-animated)
  make_clip 64x48 4
  write_profile
  melt_into out1.png -silent -profile profile clip.mkv -filter frei0r.fendrolith "Scatter=0=0;4=0.5" "Right Twist=0.625" "Transfer Mode=screen" \
    -consumer avformat:out%d.png vcodec=png pix_fmt=rgba real_time=0
  # melt's value for each frame holds at both of its sample times.
  scatter=(0 12.5 25 37.5)
  for f in 0 1 2 3; do
    same "in$f.png" "out$((f + 1)).png" "$f" --scatter "${scatter[f]}" --right-twist 90 --mode screen
  done
  ;;
melt-keys)
  make_clip 64x48 4
  write_profile
  melt_into out1.png -silent -profile profile clip.mkv -filter frei0r.fendrolith "Scatter Keys=0@10;2@40" "Shutter Angle=0.25" \
    -consumer avformat:out%d.png vcodec=png pix_fmt=rgba real_time=0
  for f in 0 1 2 3; do
    same "in$f.png" "out$((f + 1)).png" "$f" --scatter '0@10;2@40' --shutter-angle 180
  done
  ;;
gst)
  host gst-launch-1.0 -q videotestsrc num-buffers=3 pattern=ball foreground-color=0xc0ff8020 background-color=0x00000000 \
    ! video/x-raw,format=RGBA,width=64,height=48,framerate=25/1 ! tee name=t \
    t. ! queue ! pngenc ! multifilesink location=in%d.png \
    t. ! queue ! frei0r-filter-fendrolith scatter-keys='0@10;2@40' right-twist=0.625 transfer-mode=alpha-add shutter-angle=0.25 \
    ! pngenc ! multifilesink location=out%d.png
  for f in 0 1 2; do
    same "in$f.png" "out$f.png" "$f" --scatter '0@10;2@40' --right-twist 90 --mode alpha-add --shutter-angle 180
  done
  ;;
melt-metadata)
  # MLT reads the file only from its data folder: two that link to the system's, without any
  # description of ours installed there, so that melt asks the filter in "bare" and reads the
  # build's file in "mlt".
  system_data=/usr/share/mlt-7
  ours=filter_frei0r.fendrolith.yml
  for data in bare mlt; do
    mkdir -p $data/frei0r
    for entry in "$system_data"/*; do [ "${entry##*/}" = frei0r ] || ln -s "$entry" $data/; done
    for entry in "$system_data"/frei0r/*; do [ "${entry##*/}" = "$ours" ] || ln -s "$entry" $data/frei0r/; done
  done
  ln -s "$build/mlt-7/frei0r/$ours" mlt/frei0r/
  MLT_DATA=$work/bare melt -query filter=frei0r.fendrolith 2>/dev/null >asked.yml
  MLT_DATA=$work/mlt melt -query filter=frei0r.fendrolith 2>/dev/null >read.yml
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  # melt writes texts unquoted where it can, so YAML reads 1.10 as a number: the version is
  # compared as melt shows it, the rest value by value as text.
  grep -qx "version: $version" read.yml || fail "$step: melt does not show version $version"
  python3 - asked.yml read.yml <<'PY' || fail "$step: melt's description from the file differs"
import sys, yaml
def scalars(node):
    if isinstance(node, dict): return {str(k): scalars(v) for k, v in node.items() if k != "version"}
    if isinstance(node, list): return [scalars(v) for v in node]
    return str(node)
asked, read = (scalars(yaml.safe_load(open(name))) for name in sys.argv[1:3])
if asked != read: sys.exit(f"melt asked the filter:\n{asked}\nmelt read the file:\n{read}")
PY
  ;;
gst-mp4)
  ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 6 -c:v libx264 -bf 2 -pix_fmt yuv420p clip.mp4
  host gst-launch-1.0 -q filesrc location=clip.mp4 ! decodebin ! videoconvert ! video/x-raw,format=RGBA \
    ! identity single-segment=true ! tee name=t \
    t. ! queue ! pngenc ! multifilesink location=in%d.png \
    t. ! queue ! frei0r-filter-fendrolith scatter-keys='0@10;5@60' left-twist=0.25 \
    ! pngenc ! multifilesink location=out%d.png
  for f in 0 1 2 3 4 5; do
    same "in$f.png" "out$f.png" "$f" --scatter '0@10;5@60' --left-twist -180
  done
  ;;
installed)
  make_clip 64x48 2
  cmake --install "$build" --prefix "$work/staged" >/dev/null
  mv "$work/staged" "$work/moved"
  FREI0R_PATH=$work/moved/lib/frei0r-1 host ffmpeg -v error -i clip.mkv -vf "frei0r=fendrolith:0.3|0.5|0.5|add|0|0.5|25|ms" out%d.png
  same in0.png out1.png 0 --scatter 30 --mode add
  same in1.png out2.png 1 --scatter 30 --mode add
  # Which module it loaded shows once the installed one is gone: it names that path, and
  # does not fall back to the build tree's (ffmpeg stops).
  rm "$work/moved/lib/fendrolith/Fendrolith.so"
  ! FREI0R_PATH=$work/moved/lib/frei0r-1 ffmpeg -v error -i clip.mkv -vf "frei0r=fendrolith:0.3|0.5|0.5|add|0|0.5|25|ms" \
    missing%d.png >host.log 2>&1 || fail "$step: ffmpeg without the installed module reported success"
  one_reason host.log "the effect module $work/moved/lib/fendrolith/Fendrolith.so"
  ;;
unloadable)
  make_clip 64x48 3
  write_profile
  # The filter in a tree of its own (a build tree's layout) whose module is planted below.
  mkdir -p tree/frei0r-1 && cp "$build/CMakeCache.txt" tree/ && cp "$build/frei0r-1/fendrolith.so" tree/frei0r-1/
  export FREI0R_PATH=$work/tree/frei0r-1
  for kind in truncated fifo text zeroed aarch64; do
    rm -f tree/Fendrolith.so out*.png
    case $kind in
    truncated) head -c 65536 "$build/Fendrolith.so" >tree/Fendrolith.so; reason="truncated" ;;
    fifo) mkfifo tree/Fendrolith.so; reason="not a regular file" ;;
    text) echo "not a module" >tree/Fendrolith.so; reason="invalid ELF header" ;;
    zeroed) zeroed_dynamic "$build/Fendrolith.so" tree/Fendrolith.so; reason="a dynamic segment without a string table" ;;
    aarch64) for_machine "$build/Fendrolith.so" tree/Fendrolith.so 183; reason="built for another machine (aarch64" ;;
    esac
    rc=0
    timeout 60 ffmpeg -v error -i clip.mkv -vf "frei0r=fendrolith:0.3|0.5|0.5|add|0|0.5|25|ms" out%d.png \
      >host.log 2>&1 || rc=$?
    [ "$rc" != 0 ] && [ "$rc" != 124 ] || { cat host.log >&2; fail "$step: $kind: ffmpeg ended with $rc"; }
    ! ls out*.png >/dev/null 2>&1 || fail "$step: $kind: ffmpeg wrote frames"
    one_reason host.log "$reason"
    ! grep -q "pass through" host.log || fail "$step: $kind: told ffmpeg's user the frames pass through"
    host timeout 60 melt -silent -profile profile clip.mkv -filter frei0r.fendrolith "Scatter=0.3" \
      -consumer avformat:out%d.png vcodec=png pix_fmt=rgba real_time=0
    passed_through out%d.png 1 3
    one_reason host.log "$reason"
  done
  ;;
*)
  fail "unknown step $step"
  ;;
esac
echo "ok: $step renders as fendrolith render does"
