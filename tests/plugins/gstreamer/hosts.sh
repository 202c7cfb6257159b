#!/usr/bin/env bash
# The GStreamer element in real pipelines, each frame compared byte for byte with `fendrolith
# render` of the same input frame at the frame, pixel aspect and values it stands for. Keys come
# from a linear interpolation control source, set in process by keyed_launch (gst-launch-1.0
# with keys). One step per run:
#   hosts.sh STEP BUILD WORK KEYED_LAUNCH
#   rgba8       8-bit RGBA: fixed values with a 16/15 pixel aspect in gst-launch-1.0; keys with
#               an open shutter, and a keyed shutter, in process
#   rgba16      RGBA64_LE, its 0 ... 65535 as the tool maps a 16-bit file, with keys
#   mp4         an H.264 .mp4 with B-frames from qtdemux, keyed, with no identity: the keys land
#               on the frames the tool counts
#   stacked     two elements in one pipeline: the tool's render of the tool's render
#   parallel    four pipelines at once, each its own values
#   inspect     gst-inspect-1.0 of the plug-in says nothing on stderr, and the properties are
#               controllable
#   unloadable  a module cut short or a FIFO: the pipeline stops with one line naming why
#   installed   the element of a `cmake --install` tree, moved elsewhere, finds its module
# The README's commands are copied from here.
set -euo pipefail
step=$1 build=$2 work=$3 keyed=$4
. "$(dirname "${BASH_SOURCE[0]}")/../../support/host_compare.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
export GST_PLUGIN_PATH=$build/gstreamer-1.0
export GST_REGISTRY=$work/gst-registry.bin  # a fresh scan finds the element just built
tool=$build/fendrolith
unset FENDROLITH_MODULE
need ffmpeg gst-launch-1.0 gst-inspect-1.0

# A ball on a transparent ground: opaque, partly and fully transparent pixels.
ball='videotestsrc pattern=ball foreground-color=0xc0ff8020 background-color=0x00000000'

# tee_in CAPS: a tee that writes the frames the element sees as in%d.png.
tee_in() { echo "$1 ! tee name=t t. ! queue ! pngenc ! multifilesink location=in%d.png t. ! queue"; }

# frames_same COUNT TOOL_OPTIONS...: out0.png ... are the tool's renders of in0.png ...
frames_same() {
  local count=$1 f; shift
  for ((f = 0; f < count; f++)); do same "in$f.png" "out$f.png" "$f" "$@"; done
}

# raw16 FILE FRAME: frame FRAME of a 64x48 RGBA64_LE file as a 16-bit PNG.
frame_png16() { ffmpeg -v error -f rawvideo -pix_fmt rgba64le -s 64x48 -i "$1" -vf "select=eq(n\,$2)" -frames:v 1 "$3"; }
raw16() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgba64le -; }

case $step in
rgba8)
  host gst-launch-1.0 -q $ball num-buffers=3 \
    ! $(tee_in 'video/x-raw,format=RGBA,width=64,height=48,framerate=25/1,pixel-aspect-ratio=16/15') \
    ! fendrolith scatter=30 right-twist=90 mode=alpha-add shutter-angle=180 ! pngenc ! multifilesink location=out%d.png
  frames_same 3 --scatter 30 --right-twist 90 --mode alpha-add --shutter-angle 180 --pixel-aspect 16/15
  rm -f in*.png out*.png tool-*.png
  # Keys between frames, an open shutter opening a quarter frame early: the check-outs fall
  # between the keys' frames, so the streaks show the control source's own interpolation.
  host "$keyed" 25/1 "$ball num-buffers=4 ! $(tee_in 'video/x-raw,format=RGBA,width=64,height=48,framerate=25/1') \
    ! fendrolith name=f shutter-angle=360 shutter-phase=-90 left-twist=-45 ! pngenc ! multifilesink location=out%d.png" \
    'f.scatter=0@5;3@60' 'f.right-twist=1@0;2.5@400'
  frames_same 4 --scatter '0@5;3@60' --right-twist '1@0;2.5@400' --left-twist -45 --shutter-angle 360 --shutter-phase -90
  rm -f in*.png out*.png tool-*.png
  # The shutter keyed too: each frame's shutter is its value at the frame's time.
  host "$keyed" 30000/1001 "$ball num-buffers=3 ! $(tee_in 'video/x-raw,format=RGBA,width=64,height=48,framerate=30000/1001') \
    ! fendrolith name=f scatter=40 mode=screen ! pngenc ! multifilesink location=out%d.png" 'f.shutter-angle=0@90;2@270'
  for f in 0 1 2; do same "in$f.png" "out$f.png" "$f" --fps 30000/1001 --scatter 40 --mode screen --shutter-angle $((90 + 90 * f)); done
  ;;
rgba16)
  # Samples that are not multiples of 257, so that the mapping to the world's 32768 shows.
  ffmpeg -v error -f lavfi -i "testsrc2=size=64x48:rate=25,format=gbrap16le,geq=r='X*997+Y*13':g='mod(X*Y*37+Y*500\,65536)':b='65535-X*300':a='if(lt(X\,16)\,0\,65535*Y/48)'" \
    -frames:v 3 -f rawvideo -pix_fmt rgba64le in.raw
  host "$keyed" 25/1 "filesrc location=in.raw blocksize=24576 ! rawvideoparse format=rgba64-le width=64 height=48 framerate=25/1 \
    ! fendrolith name=f shutter-angle=180 mode=add ! filesink location=out.raw" 'f.scatter=0@10;2@50' 'f.left-twist=0@0;2@-120'
  [ "$(stat -c %s out.raw)" = "$(stat -c %s in.raw)" ] || fail "$step: the pipeline wrote $(stat -c %s out.raw) bytes"
  for f in 0 1 2; do
    frame_png16 in.raw "$f" "in$f.png"
    frame_png16 out.raw "$f" "out$f.png"
    "$tool" render -q "in$f.png" -o "tool$f.png" --frame "$f" --scatter '0@10;2@50' --left-twist '0@0;2@-120' \
      --shutter-angle 180 --mode add
    cmp -s <(raw16 "out$f.png") <(raw16 "tool$f.png") || fail "$step: frame $f differs from the tool's 16-bit render"
  done
  ;;
mp4)
  ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 6 -c:v libx264 -bf 2 -pix_fmt yuv420p clip.mp4
  [ "$(ffprobe -v error -select_streams v -show_entries stream=has_b_frames -of csv=p=0 clip.mp4)" -gt 0 ] ||
    fail "$step: the clip has no B-frames"
  host "$keyed" 25/1 "filesrc location=clip.mp4 ! qtdemux ! h264parse ! openh264dec ! videoconvert \
    ! $(tee_in 'video/x-raw,format=RGBA') ! fendrolith name=f left-twist=-180 ! pngenc ! multifilesink location=out%d.png" \
    'f.scatter=0@10;5@60'
  frames_same 6 --scatter '0@10;5@60' --left-twist -180
  ;;
stacked)
  host gst-launch-1.0 -q $ball num-buffers=2 ! $(tee_in 'video/x-raw,format=RGBA,width=64,height=48,framerate=25/1') \
    ! fendrolith scatter=20 right-twist=45 ! fendrolith scatter=15 mode=screen shutter-angle=90 \
    ! pngenc ! multifilesink location=out%d.png
  for f in 0 1; do
    "$tool" render -q "in$f.png" -o "first$f.png" --frame "$f" --scatter 20 --right-twist 45
    same "first$f.png" "out$f.png" "$f" --scatter 15 --mode screen --shutter-angle 90
  done
  ;;
parallel)
  for run in 0 1 2 3; do
    mkdir "$run"
    (cd "$run" && gst-launch-1.0 -q $ball num-buffers=3 \
      ! $(tee_in 'video/x-raw,format=RGBA,width=160,height=120,framerate=25/1') \
      ! fendrolith scatter=$((10 + 10 * run)) left-twist=$((30 * run)) shutter-angle=180 \
      ! pngenc ! multifilesink location=out%d.png >host.log 2>&1) &
  done
  wait
  for run in 0 1 2 3; do
    (cd "$run" && frames_same 3 --scatter $((10 + 10 * run)) --left-twist $((30 * run)) --shutter-angle 180)
  done
  ;;
inspect)
  gst-inspect-1.0 fendrolith >inspect.txt 2>inspect.err || { cat inspect.err >&2; fail "$step: gst-inspect-1.0 failed"; }
  [ ! -s inspect.err ] || { cat inspect.err >&2; fail "$step: gst-inspect-1.0 warned"; }
  grep -q "Klass  *Filter/Effect/Video" inspect.txt && grep -q "Long-name  *QV Fendrolith" inspect.txt ||
    fail "$step: not listed as a video effect named QV Fendrolith"
  for property in scatter right-twist left-twist mode shutter-angle shutter-phase; do
    grep -A1 "^  $property  *:" inspect.txt | grep -q controllable || fail "$step: $property is not controllable"
  done
  gst-inspect-1.0 -b 2>&1 | grep -q gstfendrolith && fail "$step: the plug-in is blacklisted"
  true
  ;;
unloadable)
  # The element in a tree of its own (a build tree's layout) whose module is planted below.
  mkdir -p tree/gstreamer-1.0 && cp "$build/CMakeCache.txt" tree/ && cp "$build/gstreamer-1.0/libgstfendrolith.so" tree/gstreamer-1.0/
  export GST_PLUGIN_PATH=$work/tree/gstreamer-1.0
  for kind in truncated fifo; do
    rm -f tree/Fendrolith.so
    case $kind in
    truncated) head -c 65536 "$build/Fendrolith.so" >tree/Fendrolith.so; reason="truncated" ;;
    fifo) mkfifo tree/Fendrolith.so; reason="not a regular file" ;;
    esac
    if timeout 60 gst-launch-1.0 -q $ball num-buffers=2 ! video/x-raw,format=RGBA,width=64,height=48 ! fendrolith \
        ! fakesink >host.log 2>&1; then
      fail "$step: $kind: the pipeline reported success"
    fi
    grep -q "ERROR: .*fendrolith.*$reason" host.log || { cat host.log >&2; fail "$step: $kind: no error naming \"$reason\""; }
  done
  ;;
installed)
  cmake --install "$build" --prefix "$work/staged" >/dev/null
  mv "$work/staged" "$work/moved"
  plugin=$(find "$work/moved" -name libgstfendrolith.so)
  [ -n "$plugin" ] || fail "$step: no libgstfendrolith.so installed"
  export GST_PLUGIN_PATH=${plugin%/*}
  host gst-launch-1.0 -q $ball num-buffers=1 ! $(tee_in 'video/x-raw,format=RGBA,width=64,height=48,framerate=25/1') \
    ! fendrolith scatter=25 ! pngenc ! multifilesink location=out%d.png
  frames_same 1 --scatter 25
  ;;
*) fail "unknown step $step" ;;
esac
echo "$step: ok"
