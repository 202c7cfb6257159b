#!/usr/bin/env bash
# Soak of the fendrolith tool on a small sequence, in three steps that ctest runs as tests:
#   sequence TOOL DIR FRAMES  renders FRAMES frames of the sample layer on all cores into DIR/seq
#   threads  TOOL DIR FRAMES  renders them again on one thread and compares every file; then
#                             renders DIR/seq as an input sequence in 16 bits on all cores and on
#                             one thread and compares every file again
#   memory   TOOL DIR FRAMES  renders the first 100 and all FRAMES frames of DIR/seq on all cores
#                             and checks that the peak resident size does not grow with the count
set -euo pipefail
step=$1 tool=$2 dir=$3 frames=$4
last=$((frames - 1))

# Animated over the whole run, so every frame differs from the next.
sample_args=(--downsample 4 --scatter "0=0,$last=30" --left-twist "0=-20,$last=40" --quiet)
sequence_args=(--depth 16 --scatter "0=2,$((last / 2))=12,$last=4" --right-twist "0=0,$last=-60"
               --mode screen --shutter-angle 180 --shutter-phase -90 --quiet)

fresh() { rm -rf "$1" && mkdir -p "$1"; }

# Both folders hold the same FRAMES files, byte for byte.
same_files() {
  local a=$1 b=$2 what=$3
  local na nb
  na=$(find "$a" -type f | wc -l)
  nb=$(find "$b" -type f | wc -l)
  if [ "$na" -ne "$frames" ] || [ "$nb" -ne "$frames" ]; then
    echo "$what: expected $frames files, found $na and $nb" >&2
    exit 1
  fi
  if ! diff -rq "$a" "$b" >&2; then
    echo "$what: frames rendered on all cores differ from one thread" >&2
    exit 1
  fi
  # The frames are really animated, so a fault that froze them would not pass unseen.
  local distinct
  distinct=$(md5sum "$a"/* | awk '{print $1}' | sort -u | wc -l)
  if [ "$distinct" -lt $((frames * 9 / 10)) ]; then
    echo "$what: only $distinct distinct frames out of $frames" >&2
    exit 1
  fi
  echo "$what: $frames frames identical on all cores and on one thread ($distinct distinct)"
}

# Peak resident size in KB of one command.
peak_kb() {
  local log
  log=$(mktemp)
  /usr/bin/time -f "%M" -o "$log" "$@"
  tail -n 1 "$log"
  rm -f "$log"
}

case $step in
  sequence)
    fresh "$dir/seq"
    "$tool" render -o "$dir/seq/in.####.png" --frames "0-$last" "${sample_args[@]}"
    ;;
  threads)
    work=$dir/threads
    fresh "$work/seq-one"
    "$tool" render -o "$work/seq-one/in.####.png" --frames "0-$last" "${sample_args[@]}" --threads 1
    same_files "$dir/seq" "$work/seq-one" "8-bit sample layer"
    fresh "$work/all"
    fresh "$work/one"
    "$tool" render "$dir/seq/in.####.png" -o "$work/all/out.####.png" --frames "0-$last" \
      "${sequence_args[@]}"
    "$tool" render "$dir/seq/in.####.png" -o "$work/one/out.####.png" --frames "0-$last" \
      "${sequence_args[@]}" --threads 1
    same_files "$work/all" "$work/one" "16-bit input sequence"
    rm -rf "$work"
    ;;
  memory)
    work=$dir/memory
    short=100
    fresh "$work/short"
    fresh "$work/long"
    short_kb=$(peak_kb "$tool" render "$dir/seq/in.####.png" -o "$work/short/out.####.png" \
      --frames "0-$((short - 1))" "${sequence_args[@]}")
    long_kb=$(peak_kb "$tool" render "$dir/seq/in.####.png" -o "$work/long/out.####.png" \
      --frames "0-$last" "${sequence_args[@]}")
    echo "peak resident size: $short frames ${short_kb} KB, $frames frames ${long_kb} KB"
    # Flat: the longer run may not need more than a few per cent (or 8 MB) above the shorter.
    allowed=$((short_kb + (short_kb / 20 > 8192 ? short_kb / 20 : 8192)))
    if [ "$long_kb" -gt "$allowed" ]; then
      echo "peak memory grows with the number of frames (${long_kb} KB > ${allowed} KB)" >&2
      exit 1
    fi
    rm -rf "$work"
    ;;
  *)
    echo "unknown step $step" >&2
    exit 2
    ;;
esac
