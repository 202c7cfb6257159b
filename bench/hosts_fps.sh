#!/usr/bin/env bash
# Frames per second of the effect in each of its hosts on one 1920x1080 FFV1 movie, FFV1 out:
# `fendrolith render`, ffmpeg with the frei0r filter, melt with the native filter (FRAMES_AT_ONCE
# frames at once), and ffmpeg's own gblur and displace for scale. Every host decodes the same
# clip and encodes FFV1 with the tool's settings (level 3, slice CRCs, every frame a key frame);
# the three hosts of the effect are first checked to give the same frames. The runs alternate
# host by host and the table gives the median wall time of each, start-up included, pinned to
# the same processors, with the load average before and after.
# Usage: bench/hosts_fps.sh [BUILD]   (default build/; needs ffmpeg, melt, taskset).
# Environment: CPUS=LIST processors (default 0-4), FRAMES (default 100), RUNS (default 5),
# FRAMES_AT_ONCE melt's real_time=-N (default: the processors' count), OTHER_TOOL=PATH a second
# tool binary timed beside this build's (the same module), for a before/after row.
# Work files: BUILD/bench-hosts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cpus=${CPUS:-0-4}
frames=${FRAMES:-100}
runs=${RUNS:-5}
cores=$(taskset -c "$cpus" nproc)
at_once=${FRAMES_AT_ONCE:-$cores}
work=$build/bench-hosts
rm -rf "$work" && mkdir -p "$work/repository" && cd "$work"
export FREI0R_PATH=$build/frei0r-1
# MLT_REPOSITORY replaces MLT's module folder: its own modules are linked beside ours.
ln -sf "$(pkg-config --variable=moduledir mlt-framework-7)"/*.so repository/
ln -sf "$build/mlt-7/libmltfendrolith.so" repository/
export MLT_REPOSITORY=$work/repository

ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=rgba" -frames:v "$frames" \
  -c:v ffv1 -pix_fmt bgra clip.mkv
printf '%s\n' description=hd frame_rate_num=25 frame_rate_den=1 width=1920 height=1080 \
  progressive=1 sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=16 \
  display_aspect_den=9 colorspace=709 >profile

# Scatter 25, twists 72 and -36 degrees, a 180-degree shutter, in each host's terms.
ffv1="-c:v ffv1 -level 3 -slicecrc 1 -g 1 -pix_fmt bgra"
tool=(render -q clip.mkv --scatter 25 --right-twist 72 --left-twist -36 --shutter-angle 180)
ffmpeg_fx="frei0r=fendrolith:0.25|0.6|0.45|composite|0.25|0.5|25|ms"
melt_fx=(-filter fendrolith scatter=25 right_twist=72 left_twist=-36 shutter_angle=180)
melt_out=(vcodec=ffv1 level=3 slicecrc=1 g=1 pix_fmt=bgra an=1 "real_time=-$at_once")

pin=(taskset -c "$cpus")
run_host() {  # name, output file
  case $1 in
    tool) "${pin[@]}" "$build/fendrolith" "${tool[@]}" -o "$2" ;;
    other-tool) "${pin[@]}" "$OTHER_TOOL" "${tool[@]}" --module "$build/Fendrolith.so" -o "$2" ;;
    ffmpeg-frei0r) "${pin[@]}" ffmpeg -v error -y -i clip.mkv -vf "$ffmpeg_fx" $ffv1 "$2" ;;
    melt) "${pin[@]}" melt -silent -profile profile clip.mkv "${melt_fx[@]}" -consumer "avformat:$2" "${melt_out[@]}" ;;
    ffmpeg-gblur) "${pin[@]}" ffmpeg -v error -y -i clip.mkv -vf gblur=sigma=10 $ffv1 "$2" ;;
    ffmpeg-displace)
      "${pin[@]}" ffmpeg -v error -y -i clip.mkv -i clip.mkv -i clip.mkv -filter_complex displace $ffv1 "$2" ;;
  esac
}

hosts=(tool ffmpeg-frei0r melt ffmpeg-gblur ffmpeg-displace)
if [ -n "${OTHER_TOOL:-}" ]; then hosts=(tool other-tool "${hosts[@]:1}"); fi

# The same frames from every host of the effect, or the comparison means nothing.
for host in tool ffmpeg-frei0r melt ${OTHER_TOOL:+other-tool}; do
  run_host "$host" "check-$host.mkv"
  ffmpeg -v error -i "check-$host.mkv" -pix_fmt rgba -f framemd5 - | grep -v '^#' >"check-$host.md5"
  if ! cmp -s check-tool.md5 "check-$host.md5"; then echo "$host gives other frames than the tool" >&2; exit 1; fi
  rm "check-$host.mkv"
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >times.txt
for ((run = 1; run <= runs; run++)); do
  for host in "${hosts[@]}"; do
    start=$(date +%s.%N)
    run_host "$host" out.mkv
    echo "$host $(echo "$(date +%s.%N) - $start" | bc)" >>times.txt
    rm -f out.mkv
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "1920x1080 FFV1 -> FFV1, $frames frames, $cores processors ($cpus) of $(nproc), $runs runs alternating;" \
     "load average $load_before before, $load_after after; $(date -u '+%F %H:%M') UTC"
python3 - "$frames" "${hosts[@]}" <<'PY'
import statistics, sys
frames, hosts = int(sys.argv[1]), sys.argv[2:]
times = {}
for line in open("times.txt"):
    host, seconds = line.split()
    times.setdefault(host, []).append(float(seconds))
names = {"tool": "the tool, `fendrolith render`", "other-tool": "the other tool binary",
         "ffmpeg-frei0r": "ffmpeg with the frei0r filter", "melt": "melt with the native filter",
         "ffmpeg-gblur": "ffmpeg's own `gblur=sigma=10`", "ffmpeg-displace": "ffmpeg's own `displace`"}
print("\n| host | median s | fps | runs (s) |\n|---|---|---|---|")
for host in hosts:
    t = statistics.median(times[host])
    print(f"| {names[host]} | {t:.2f} | {frames / t:.1f} | {' '.join(f'{x:.2f}' for x in times[host])} |")
PY
