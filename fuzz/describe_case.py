#!/usr/bin/env python3
"""Prints a render fuzzer input as the records it stands for (layout: fuzz/render_case.h)."""
import struct
import sys

FLAGS = ["deep", "raw16", "in-bottom-up", "out-bottom-up", "same-shape", "depth-differs",
         "fill-fails", "copy-fails"]


def describe(data):
    data = data + bytes(max(0, 85 - len(data)))
    flags, iw, ih, ow, oh, ip, op = struct.unpack_from("<B4B2B", data, 0)
    iw, ih, ow, oh = iw % 65, ih % 65, ow % 65, oh % 65
    if flags & 16:
        ow, oh = iw, ih
    time = struct.unpack_from("<5i", data, 7)
    rat = struct.unpack_from("<iIiIiI", data, 27)
    vals = struct.unpack_from("<8i", data, 51)
    mask, stop = struct.unpack_from("<BB", data, 83)
    names = [n for i, n in enumerate(FLAGS) if flags & (1 << i)]
    print(f"flags {names}")
    print(f"input {iw}x{ih} pad {ip % 16}, output {ow}x{oh} pad {op % 16}")
    print(f"time {time[0]} step {time[1]} scale {time[2]} shutter angle {time[3]:#x} phase {time[4]:#x}")
    print(f"downsample x {rat[0]}/{rat[1]} y {rat[2]}/{rat[3]} aspect {rat[4]}/{rat[5]}")
    for s in range(2):
        sc, r, l, m = vals[4 * s:4 * s + 4]
        print(f"sample {s}: scatter {sc / 65536} right {r / 65536} left {l / 65536} mode {m}")
    print(f"checkout fail mask {mask:#x}, stop row {stop if stop != 255 else 'never'}")
    print(f"pixel bytes {data[85:].hex()[:64]}")


if __name__ == "__main__":
    for path in sys.argv[1:]:
        print(path)
        with open(path, "rb") as f:
            describe(f.read())
