#!/usr/bin/env bash
# Time of one 1920x1080 frame through the frei0r filter in ffmpeg, melt and GStreamer, and
# through `fendrolith render`: each host runs FRAMES frames with the filter and once without,
# and the difference divided by FRAMES is the filter's time per frame (conversion included).
# The tool renders FRAMES frames of one still into TIFF files, less one frame alone, so that
# its start-up is left out the same way.
# Usage: bench/frei0r_hosts.sh [BUILD]   (default build/; needs hyperfine, ffmpeg, melt,
# gst-launch-1.0). Environment: FRAMES (default 10), RUNS (default 5). Work files: BUILD/bench-frei0r/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
frames=${FRAMES:-10}
runs=${RUNS:-5}
work=$build/bench-frei0r
rm -rf "$work" && mkdir -p "$work" && cd "$work"
export FREI0R_PATH=$build/frei0r-1
export GST_REGISTRY=$work/gst-registry.bin

ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=rgba" -frames:v "$frames" \
  -c:v ffv1 -pix_fmt bgra clip.mkv
ffmpeg -v error -i clip.mkv -frames:v 1 -pix_fmt rgba still.png
printf '%s\n' description=hd frame_rate_num=25 frame_rate_den=1 width=1920 height=1080 \
  progressive=1 sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=16 \
  display_aspect_den=9 colorspace=709 >profile

# Scatter 25, twists 72 and -36 degrees, a 180-degree shutter, in each host's terms.
values="0.25|0.6|0.45|composite|0.25|0.5|25|ms"
melt_values=("Scatter=0.25" "Right Twist=0.6" "Left Twist=0.45" "Shutter Angle=0.25")
gst_values="scatter=0.25 right-twist=0.6 left-twist=0.45 shutter-angle=0.25"
tool_values="--fps 25 --scatter 25 --right-twist 72 --left-twist -36 --shutter-angle 180"
melt_out="-consumer avformat:/dev/null f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1"
gst_in="videotestsrc num-buffers=$frames pattern=smpte ! video/x-raw,format=RGBA,width=1920,height=1080,framerate=25/1"

hyperfine -N --runs "$runs" --warmup 1 --export-json times.json \
  -n ffmpeg-without "ffmpeg -v error -i clip.mkv -f null -" \
  -n ffmpeg-with "ffmpeg -v error -i clip.mkv -vf frei0r=fendrolith:$values -f null -" \
  -n melt-without "melt -silent -profile profile clip.mkv $melt_out" \
  -n melt-with "melt -silent -profile profile clip.mkv -filter frei0r.fendrolith '${melt_values[0]}' '${melt_values[1]}' '${melt_values[2]}' '${melt_values[3]}' $melt_out" \
  -n gst-without "gst-launch-1.0 -q $gst_in ! fakesink" \
  -n gst-with "gst-launch-1.0 -q $gst_in ! frei0r-filter-fendrolith $gst_values ! fakesink" \
  -n tool-one "$build/fendrolith render -q still.png -o one.tif $tool_values" \
  -n tool-all "$build/fendrolith render -q still.png -o all.####.tif --frames 0-$((frames - 1)) $tool_values"

python3 - "$frames" <<'EOF'
import json, sys
frames = int(sys.argv[1])
mean = {r["command"]: r["mean"] for r in json.load(open("times.json"))["results"]}
print(f"\nper 1920x1080 frame ({frames} frames, mean of the runs):")
for host in ("ffmpeg", "melt", "gst"):
    print(f"  {host:7s} {(mean[host + '-with'] - mean[host + '-without']) / frames * 1000:7.1f} ms")
print(f"  tool    {(mean['tool-all'] - mean['tool-one']) / (frames - 1) * 1000:7.1f} ms")
EOF
