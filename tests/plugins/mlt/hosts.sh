#!/usr/bin/env bash
# The native MLT filter in melt, each frame compared byte for byte with `fendrolith render` of
# the same input frame at the same position and keys. One step per run:
#   hosts.sh STEP BUILD SOURCE WORK
#   query          melt -query describes the filter and each property
#   keys-25        keyed Scatter at 25 fps, shutter 0 and 180: each equals the tool, and the
#                  open shutter streaks (differs from the closed one)
#   keys-ntsc      keyed Scatter and twists at 30000/1001 with a shutter phase and screen mode
#   modes          each transfer mode with keyed Scatter and Left Twist, shutter 90 and a phase
#   parallel       12 frames with real_time=-4 (four frames at once), shutter 180
#   kdenlive       a project file as Kdenlive 22.12 saves it, with the effect keyframed in
#                  Kdenlive's time form, rendered by melt as Kdenlive's renderer does, against
#                  the same project holding the tool's frames
#   bad-values     unreadable and out-of-range values: one log line each, never a crash; held
#                  or kept values render as the tool renders them
#   aspect-dv-pal  a dv_pal profile (16:15 pixels): each frame equals --pixel-aspect 16/15
#   aspect-hdv     an anamorphic HDV-like profile (4:3 pixels, 16:9 picture) against
#                  --pixel-aspect 4/3
#   preview-scale  the consumer's scale 0.5 and 0.25, as an editor's preview scaling: frames equal
#                  --downsample 2 and 4 (a flat layer, which any scaler keeps as it is)
#   placed         keyed Scatter on a clip placed later on its track (after a blank) and on one
#                  trimmed at its start: keys count from the clip's first frame shown, the
#                  filter's own position, not the frame's place on the track or in the file
#   missing-module the filter without its effect module: one log line, frames pass through
#   unloadable     the filter with a module whose dynamic segment is zeroed, or one built for
#                  another machine: one log line naming why, frames pass through
#   installed      the filter of a `cmake --install` tree, moved elsewhere: melt describes it
#                  and it renders with the module installed beside it
# The README's melt lines are copied from here.
set -euo pipefail
step=$1 build=$2 source=$3 work=$4
. "$source/tests/support/host_compare.sh"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
tool=$build/fendrolith
unset FENDROLITH_MODULE
need ffmpeg melt

# MLT loads every module of one folder: the system's, linked, and the filter built here.
system_modules=$(pkg-config --variable=moduledir mlt-framework-7)
make_repository() {
  local filter=$1
  mkdir -p repository
  ln -sf "$system_modules"/*.so repository/
  ln -sf "$filter" repository/libmltfendrolith.so
  export MLT_REPOSITORY=$work/repository
}
make_repository "$build/mlt-7/libmltfendrolith.so"

# A clip of N frames at RATE (default 25), each frame unlike the others.
make_clip() { clip_of 64x48 "${2:-25}" "$1" 'mod(r(X,Y)+37*N,256)'; }

# tag_aspect N/D: clip.mkv's pixels tagged N:D, as the profile's; melt would fit another
# aspect into the profile's picture with bars.
tag_aspect() { ffmpeg -v error -i clip.mkv -vf "setsar=$1" -c:v ffv1 -pix_fmt bgra tagged.mkv && mv tagged.mkv clip.mkv; }

# melt_render PREFIX FILTER_PROPERTIES... [-- CONSUMER_PROPERTIES...]: clip.mkv through the
# filter into PREFIX1.png, PREFIX2.png, ... (melt counts from 1).
melt_render() {
  local prefix=$1; shift
  local filter=() consumer=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do filter+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  consumer=("$@")
  [ ${#consumer[@]} -gt 0 ] || consumer=(real_time=0)
  melt_into "${prefix}1.png" -silent -profile profile clip.mkv -filter fendrolith "${filter[@]}" \
    -consumer "avformat:$prefix%d.png" vcodec=png pix_fmt=rgba "${consumer[@]}"
}

case $step in
query)
  melt -query filter=fendrolith >query.txt 2>/dev/null || fail "melt -query filter=fendrolith failed"
  for want in 'identifier: fendrolith' 'title: QV Fendrolith' \
      'identifier: scatter' 'identifier: right_twist' 'identifier: left_twist' 'identifier: mode' \
      'identifier: shutter_angle' 'identifier: shutter_phase' 'animation: yes'; do
    grep -q "$want" query.txt || { cat query.txt >&2; fail "$step: melt's description lacks '$want'"; }
  done
  # The build's version in full (a number would show 1.10 as 1.1).
  version=$(sed -n 's/^version: //p' query.txt | head -1)
  [ "$version" = "${FENDROLITH_VERSION:?}" ] || fail "$step: version '$version', expected '$FENDROLITH_VERSION'"
  ;;
keys-25)
  make_clip 4
  write_profile 25 1
  # melt: properties in the effect's units; "0=10;2=40" is MLT's own keyframes (linear)
  melt_render closed "scatter=0=10;2=40" "right_twist=30"
  melt_render open "scatter=0=10;2=40" "right_twist=30" shutter_angle=180
  for f in 0 1 2 3; do
    same "in$f.png" "closed$((f + 1)).png" "$f" --scatter '0=10,2=40' --right-twist 30
    same "in$f.png" "open$((f + 1)).png" "$f" --scatter '0=10,2=40' --right-twist 30 --shutter-angle 180
  done
  # The streaks come from the keys: an open shutter draws another picture while Scatter moves.
  for f in 1 2; do
    ! cmp -s "closed$f.png" "open$f.png" || fail "$step: shutter 180 draws frame $f as shutter 0 does"
  done
  ;;
keys-ntsc)
  make_clip 4 30000/1001
  write_profile 30000 1001
  melt_render out "scatter=0=10;3=40" "right_twist=0=0;3=90" "left_twist=1=-20;3=10" \
    shutter_angle=180 shutter_phase=-45 mode=screen
  for f in 0 1 2 3; do
    same "in$f.png" "out$((f + 1)).png" "$f" --fps 30000/1001 --scatter '0=10,3=40' \
      --right-twist '0=0,3=90' --left-twist '1=-20,3=10' --shutter-angle 180 --shutter-phase -45 --mode screen
  done
  ;;
modes)
  make_clip 3
  write_profile 25 1
  for mode in composite screen add alpha-add; do
    melt_render "$mode" "scatter=0=0;2=30" "left_twist=0=-40;2=20" shutter_angle=90 shutter_phase=30 mode=$mode
    for f in 0 1 2; do
      same "in$f.png" "$mode$((f + 1)).png" "$f" --scatter '0=0,2=30' --left-twist '0=-40,2=20' \
        --shutter-angle 90 --shutter-phase 30 --mode "$mode"
    done
  done
  ;;
parallel)
  make_clip 12
  write_profile 25 1
  # real_time=-4: four frames render at once on melt's threads
  melt_render out "scatter=0=5;11=60" shutter_angle=180 mode=add -- real_time=-4
  for f in $(seq 0 11); do
    same "in$f.png" "out$((f + 1)).png" "$f" --scatter '0=5,11=60' --shutter-angle 180 --mode add
  done
  ;;
aspect-dv-pal)
  clip_of 720x576 25 2 'mod(r(X,Y)+37*N,256)'
  tag_aspect 16/15
  melt_into out1.png -silent -profile dv_pal clip.mkv -filter fendrolith scatter=12 right_twist=70 shutter_angle=180 \
    -consumer avformat:out%d.png vcodec=png pix_fmt=rgba real_time=0
  for f in 0 1; do
    same "in$f.png" "out$((f + 1)).png" "$f" --scatter 12 --right-twist 70 --shutter-angle 180 --pixel-aspect 16/15
  done
  # Square pixels would draw another picture.
  "$tool" render -q in0.png -o square.png --scatter 12 --right-twist 70 --shutter-angle 180
  ! cmp -s <(rgba out1.png) <(rgba square.png) || fail "$step: 16:15 pixels render as square ones"
  ;;
aspect-hdv)
  clip_of 144x108 25 2 'mod(r(X,Y)+37*N,256)'
  tag_aspect 4/3
  printf '%s\n' description=hdv-like frame_rate_num=25 frame_rate_den=1 width=144 height=108 progressive=1 \
    sample_aspect_num=4 sample_aspect_den=3 display_aspect_num=16 display_aspect_den=9 colorspace=709 >profile
  melt_render out scatter=20 left_twist=-50 mode=screen
  for f in 0 1; do
    same "in$f.png" "out$((f + 1)).png" "$f" --scatter 20 --left-twist -50 --mode screen --pixel-aspect 4/3
  done
  ;;
preview-scale)
  # A flat half-transparent layer: the consumer's scaler and the tool's box filter both keep it.
  ffmpeg -v error -f lavfi -i "color=c=0x3080c0@0.5:size=128x96:rate=25,format=rgba" -frames:v 2 -c:v ffv1 -pix_fmt bgra clip.mkv
  ffmpeg -v error -i clip.mkv -pix_fmt rgba -start_number 0 in%d.png
  printf '%s\n' description=clip frame_rate_num=25 frame_rate_den=1 width=128 height=96 progressive=1 \
    sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=4 display_aspect_den=3 colorspace=709 >profile
  # MLT's consumer scale, as an editor's preview scaling sets it: frames of 1/N the profile's size.
  for n in 2 4; do
    melt_render "scale$n-" "scatter=0=30;1=60" right_twist=80 mode=add shutter_angle=180 -- real_time=0 scale=0.$((100 / n))
    for f in 0 1; do
      same "in$f.png" "scale$n-$((f + 1)).png" "$f" --scatter '0=30,1=60' --right-twist 80 --mode add \
        --shutter-angle 180 --downsample "$n"
    done
  done
  # The same small frame as a layer of its own size draws another picture.
  ffmpeg -v error -i in0.png -vf scale=64:48 small.png
  "$tool" render -q small.png -o unscaled.png --scatter 30 --right-twist 80 --mode add --shutter-angle 180
  ! cmp -s <(rgba scale2-1.png) <(rgba unscaled.png) || fail "$step: the preview renders as a layer of its own size"
  ;;
kdenlive)
  make_clip 6
  write_profile 25 1
  # The clip from its frame 1 (a trimmed in point): Kdenlive's keyframes count from the clip's
  # first frame on the timeline, and so does the tool's --frame.
  sed -e "s|@CLIP@|$work/clip.mkv|" "$source/tests/plugins/mlt/kdenlive_project.kdenlive" >effect.kdenlive
  melt_into out1.png -silent effect.kdenlive -consumer avformat:out%d.png vcodec=png pix_fmt=rgba real_time=0
  for f in 0 1 2 3; do
    "$tool" render -q "in$((f + 1)).png" -o "tool$f.png" --frame "$f" \
      --scatter '0=10,2=40' --right-twist '0=0,2=60' --mode screen --shutter-angle 180
  done
  # The same project with the tool's frames in place of the clip and the effect, composited by
  # the same tracks: the frames match only when the filter's match the tool's.
  ffmpeg -v error -framerate 25 -start_number 0 -i tool%d.png -c:v ffv1 -pix_fmt bgra tool.mkv
  sed -e "s|@CLIP@|$work/tool.mkv|" -e 's|<property name="kdenlive:clip_in">1</property>|<property name="kdenlive:clip_in">0</property>|' \
    -e 's|<entry producer="chain1" in="00:00:00.040" out="00:00:00.160">|<entry producer="chain1" in="00:00:00.000" out="00:00:00.120">|' \
    "$source/tests/plugins/mlt/kdenlive_project.kdenlive" | python3 "$source/tests/plugins/mlt/without_effect.py" >tool.kdenlive
  melt_into ref1.png -silent tool.kdenlive -consumer avformat:ref%d.png vcodec=png pix_fmt=rgba real_time=0
  for f in 1 2 3 4; do
    [ -f "out$f.png" ] || fail "$step: melt wrote no out$f.png"
    cmp -s <(rgba "out$f.png") <(rgba "ref$f.png") ||
      fail "$step: frame $f of the Kdenlive project differs from the tool's frames in the same project"
  done
  ;;
bad-values)
  make_clip 2
  write_profile 25 1
  # Out of range: held at the end (one line), renders as the tool at the end.
  melt_render held scatter=20000 mode=add
  grep -c 'scatter: value 20000 is outside the range -10000 to 10000; held at 10000' host.log | grep -qx 1 ||
    { cat host.log >&2; fail "$step: not one line for the held Scatter"; }
  same in0.png held1.png 0 --scatter 10000 --mode add
  same in1.png held2.png 1 --scatter 10000 --mode add
  # Unreadable: the value before it (here the default, 0) is kept; an unknown mode keeps the
  # mode before it (composite).
  melt_render kept "scatter=0=5;2=lots" right_twist=45 mode=sideways shutter_angle=ninety
  for want in "scatter: bad keyframe '2=lots'" "mode: unknown transfer mode 'sideways'" "shutter_angle: 'ninety' is not a number"; do
    grep -c "$want" host.log | grep -qx 1 || { cat host.log >&2; fail "$step: not one line for $want"; }
  done
  same in0.png kept1.png 0 --right-twist 45
  same in1.png kept2.png 1 --right-twist 45
  ;;
placed)
  make_clip 6
  write_profile 25 1
  # -attach puts the filter on the clip itself; a blank of two frames comes before it.
  melt_into late3.png -silent -profile profile -blank 1 clip.mkv -attach fendrolith "scatter=0=10;3=40" \
    -consumer avformat:late%d.png vcodec=png pix_fmt=rgba real_time=0
  melt_into trimmed1.png -silent -profile profile clip.mkv in=2 -attach fendrolith "scatter=0=10;3=40" \
    -consumer avformat:trimmed%d.png vcodec=png pix_fmt=rgba real_time=0
  for f in 0 1 2 3; do
    same "in$f.png" "late$((f + 3)).png" "$f" --scatter '0=10,3=40'
    same "in$((f + 2)).png" "trimmed$((f + 1)).png" "$f" --scatter '0=10,3=40'
  done
  ;;
missing-module)
  make_clip 2
  write_profile 25 1
  # The filter outside a build tree looks for the installed module, which is not there.
  mkdir -p lone/lib/mlt && cp "$build/mlt-7/libmltfendrolith.so" lone/lib/mlt/
  rm -rf repository && make_repository "$work/lone/lib/mlt/libmltfendrolith.so"
  melt_render out scatter=30
  grep -c 'cannot load the effect module .*Fendrolith.so.*frames pass through unchanged' host.log | grep -qx 1 ||
    { cat host.log >&2; fail "$step: not one line for the missing module"; }
  for f in 0 1; do
    cmp -s <(rgba "in$f.png") <(rgba "out$((f + 1)).png") || fail "$step: frame $f did not pass through"
  done
  ;;
unloadable)
  make_clip 2
  write_profile 25 1
  # The filter in a tree of its own (a build tree's layout) whose module is planted beside it.
  mkdir -p tree/mlt-7 && cp "$build/CMakeCache.txt" tree/ && cp "$build/mlt-7/libmltfendrolith.so" tree/mlt-7/
  rm -rf repository && make_repository "$work/tree/mlt-7/libmltfendrolith.so"
  for kind in zeroed aarch64; do
    rm -f tree/Fendrolith.so out*.png
    case $kind in
    zeroed) zeroed_dynamic "$build/Fendrolith.so" tree/Fendrolith.so; reason="a dynamic segment without a string table" ;;
    aarch64) for_machine "$build/Fendrolith.so" tree/Fendrolith.so 183; reason="built for another machine (aarch64" ;;
    esac
    melt_render out scatter=30
    grep -c "cannot load the effect module .*Fendrolith.so.*$reason" host.log | grep -qx 1 ||
      { cat host.log >&2; fail "$step: $kind: not one line naming \"$reason\""; }
    for f in 0 1; do
      cmp -s <(rgba "in$f.png") <(rgba "out$((f + 1)).png") || fail "$step: $kind: frame $f did not pass through"
    done
  done
  ;;
installed)
  make_clip 2
  write_profile 25 1
  cmake --install "$build" --prefix "$work/staged" >/dev/null
  mv "$work/staged" "$work/moved"
  filter=$(find "$work/moved" -name libmltfendrolith.so)
  [ -n "$filter" ] || fail "$step: the install holds no libmltfendrolith.so"
  rm -rf repository && make_repository "$filter"
  melt -query filter=fendrolith 2>/dev/null | grep -q 'identifier: shutter_phase' ||
    fail "$step: melt does not describe the installed filter"
  melt_render out "scatter=0=20;1=35" mode=alpha-add
  same in0.png out1.png 0 --scatter '0=20,1=35' --mode alpha-add
  same in1.png out2.png 1 --scatter '0=20,1=35' --mode alpha-add
  ;;
*)
  fail "unknown step $step"
  ;;
esac
echo "ok: $step"
