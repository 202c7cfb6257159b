#!/usr/bin/env bash
# Time of one 1920x1080 frame through the native MLT filter in melt against `fendrolith render`
# of the same frames, both on every core: melt runs FRAMES frames with the filter and once
# without, with one frame at a time (real_time=-1) and with THREADS frames at once
# (real_time=-THREADS); the difference divided by FRAMES is the filter's time per frame
# (conversion included). The tool renders the FRAMES frames of the clip into TIFF files, less
# the first frame alone, so that its start-up is left out the same way.
# Usage: bench/mlt_host.sh [BUILD]   (default build/; needs hyperfine, ffmpeg, melt).
# Environment: FRAMES (default 12), RUNS (default 5), THREADS (default 4). Work files:
# BUILD/bench-mlt/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
frames=${FRAMES:-12}
runs=${RUNS:-5}
threads=${THREADS:-4}
work=$build/bench-mlt
rm -rf "$work" && mkdir -p "$work/repository" && cd "$work"
# MLT_REPOSITORY replaces MLT's module folder: its own modules are linked beside ours.
ln -sf "$(pkg-config --variable=moduledir mlt-framework-7)"/*.so repository/
ln -sf "$build/mlt-7/libmltfendrolith.so" repository/
export MLT_REPOSITORY=$work/repository

ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=rgba" -frames:v "$frames" \
  -c:v ffv1 -pix_fmt bgra clip.mkv
printf '%s\n' description=hd frame_rate_num=25 frame_rate_den=1 width=1920 height=1080 \
  progressive=1 sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=16 \
  display_aspect_den=9 colorspace=709 >profile

# Scatter keyed from 10 to 40, twists 72 and -36 degrees, a 180-degree shutter.
filter="-filter fendrolith scatter=0=10;$((frames - 1))=40 right_twist=72 left_twist=-36 shutter_angle=180"
tool_values="--fps 25 --scatter 0=10,$((frames - 1))=40 --right-twist 72 --left-twist -36 --shutter-angle 180"
out="-consumer avformat:/dev/null f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1"

hyperfine -N --runs "$runs" --warmup 1 --export-json times.json \
  -n melt-without "melt -silent -profile profile clip.mkv $out real_time=-1" \
  -n melt-with "melt -silent -profile profile clip.mkv $filter $out real_time=-1" \
  -n melt-without-parallel "melt -silent -profile profile clip.mkv $out real_time=-$threads" \
  -n melt-with-parallel "melt -silent -profile profile clip.mkv $filter $out real_time=-$threads" \
  -n tool-one "$build/fendrolith render -q clip.mkv -o one.####.tif --frames 0 $tool_values" \
  -n tool-all "$build/fendrolith render -q clip.mkv -o all.####.tif --frames 0-$((frames - 1)) $tool_values"

python3 - "$frames" "$threads" <<'PY'
import json, sys
frames, threads = int(sys.argv[1]), sys.argv[2]
mean = {r["command"]: r["mean"] for r in json.load(open("times.json"))["results"]}
tool = (mean["tool-all"] - mean["tool-one"]) / (frames - 1) * 1000
print(f"\nper 1920x1080 frame ({frames} frames, mean of the runs):")
print(f"  tool                      {tool:7.1f} ms")
for name, label in (("", "melt, a frame at a time"), ("-parallel", f"melt, {threads} frames at once")):
    t = (mean["melt-with" + name] - mean["melt-without" + name]) / frames * 1000
    print(f"  {label:25s} {t:7.1f} ms   {t / tool:4.2f} x the tool's")
PY
