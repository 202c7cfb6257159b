# What the host scripts (tests/plugins/frei0r/hosts.sh, tests/plugins/mlt/hosts.sh) share: a clip and its frames,
# melt's profile, and the comparison of a host's frame with the tool's. Sourced; `same` and
# `host` name the caller's $step, and `same` runs the caller's $tool.

fail() { echo "FAIL: $*" >&2; exit 1; }

# need PROGRAM...: each is on the PATH.
need() {
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null || fail "$program is not installed (see scripts/install-deps.sh)"
  done
}

# clip_of SIZE RATE FRAMES RED: a lossless RGBA clip.mkv of FRAMES frames at RATE with opaque,
# partly and fully transparent pixels, its red the geq expression RED, and its frames as in0.png,
# in1.png, ... for the tool.
clip_of() {
  local size=$1 rate=$2 frames=$3 red=$4
  ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=$rate,format=rgba,geq=r='$red':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,W/4),0,255*Y/H)'" \
    -frames:v "$frames" -c:v ffv1 -pix_fmt bgra clip.mkv
  ffmpeg -v error -i clip.mkv -pix_fmt rgba -start_number 0 in%d.png
}

# write_profile [NUM DEN]: melt's profile for a 64x48 clip at the rate NUM/DEN (default 25/1),
# square pixels. (melt 7.12 crashes on a profile without the description and colorspace lines.)
write_profile() {
  printf '%s\n' description=clip frame_rate_num="${1:-25}" frame_rate_den="${2:-1}" width=64 height=48 progressive=1 \
    sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=4 display_aspect_den=3 colorspace=709 >profile
}

# The pixels of an image as raw RGBA bytes.
rgba() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgba -; }

# same INPUT HOST_OUTPUT FRAME TOOL_OPTIONS...: the tool's render of INPUT equals the host's.
same() {
  local input=$1 output=$2 frame=$3; shift 3
  [ -f "$output" ] || fail "$step: the host wrote no $output"
  "$tool" render -q "$input" -o "tool-$output" --frame "$frame" "$@"
  cmp -s <(rgba "$output") <(rgba "tool-$output") ||
    fail "$step: $output differs from fendrolith render $input --frame $frame $*"
}

# Runs a host command, keeping what it says in host.log for a failure or a look.
host() { "$@" >host.log 2>&1 || { cat host.log >&2; fail "$step: $1 failed"; }; }

# melt_into FIRST MELT_ARGUMENTS...: runs melt, which should write the file FIRST. On a busy
# machine melt 7.12 now and then ends with status 0 and writes nothing (with either filter, and
# with no error logged); such a run is made once more, and said so in the output.
melt_into() {
  local first=$1; shift
  host melt "$@"
  if [ ! -e "$first" ]; then
    echo "note: melt ended without writing $first; running it again" >&2
    host melt "$@"
  fi
}

# zeroed_dynamic MODULE OUT: MODULE with the bytes of its dynamic segment all zero, as OUT: its
# headers are sound and its dynamic entries name nothing.
zeroed_dynamic() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
phoff, = struct.unpack_from("<Q", data, 0x20)
phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
for i in range(phnum):
    kind, _, offset, _, _, filesz = struct.unpack_from("<IIQQQQ", data, phoff + i * phentsize)
    if kind == 2:  # PT_DYNAMIC
        data[offset:offset + filesz] = bytes(filesz)
open(sys.argv[2], "wb").write(data)
PY
}

# for_machine MODULE OUT MACHINE: MODULE marked as built for the ELF machine number MACHINE.
for_machine() {
  python3 - "$1" "$2" "$3" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
struct.pack_into("<H", data, 0x12, int(sys.argv[3]))
open(sys.argv[2], "wb").write(data)
PY
}
