#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

The render seeds follow the byte layout described in fuzz/render_case.h; each one is a sound
frame or one edge of the records, so the fuzzer starts from every main path of the render. The
parser seeds are plain texts as a user types them for the tool's options (fuzz/parsers_case.h)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FX = 65536

DEEP, RAW, IN_UP, OUT_UP, SAME, DEPTH_DIFF, FILL_FAIL, COPY_FAIL = (1 << i for i in range(8))


def render_seed(flags=SAME, size=(8, 8), out=(8, 8), pad=(0, 0), time=(0, 100, 2400),
                shutter=(0, 0), dsx=(1, 1), dsy=(1, 1), par=(1, 1),
                first=(0, 0, 0, 1), second=None, fail_mask=0, stop=255, pixels=b"\xff\x80\x40\x20"):
    second = first if second is None else second
    b = struct.pack("<B4B2B", flags, *size, *out, *pad)
    b += struct.pack("<5i", *time, *shutter)
    for num, den in (dsx, dsy, par):
        b += struct.pack("<iI", num, den)
    for scatter, right, left, mode in (first, second):
        b += struct.pack("<4i", scatter, right, left, mode)
    b += struct.pack("<BB", fail_mask, stop)
    return b + pixels


RENDER_SEEDS = {
    "passthrough": render_seed(),
    "scatter8": render_seed(first=(10 * FX, 0, 0, 1), second=(12 * FX, 0, 0, 1)),
    "scatter16": render_seed(flags=SAME | DEEP, first=(10 * FX, 0, 0, 1),
                             pixels=b"\x00\x80\x00\x40\x00\x20\x00\x10"),
    "twist_screen": render_seed(first=(0, 90 * FX, 0, 2), second=(0, 45 * FX, -30 * FX, 2)),
    "add_alphaadd": render_seed(first=(3 * FX, 10 * FX, 0, 3), second=(5 * FX, 0, 10 * FX, 4)),
    "shutter_open": render_seed(shutter=(180 * FX // 360, -90 * FX // 360),
                                first=(4 * FX, 0, 0, 1), second=(8 * FX, 0, 0, 1)),
    "downsampled": render_seed(flags=0, size=(16, 12), out=(8, 6), dsx=(1, 2), dsy=(1, 2),
                               par=(10, 11), first=(6 * FX, 20 * FX, 0, 1)),
    "padded_bottom_up": render_seed(flags=SAME | IN_UP | OUT_UP | DEEP, size=(9, 7), pad=(5, 3),
                                    first=(2 * FX, 0, 5 * FX, 1),
                                    pixels=b"\x00\x80\xff\x7f\x00\x00\x34\x12"),
    "stopped": render_seed(size=(6, 6), first=(5 * FX, 0, 0, 1), stop=1),
    "max_scatter": render_seed(size=(4, 4), first=(10000 * FX, 0, 0, 1),
                               second=(-10000 * FX, 0, 0, 1)),
    "zero_rationals": render_seed(dsx=(0, 0), dsy=(1, 0), par=(0, 1), first=(3 * FX, 0, 0, 1)),
    "extreme_times": render_seed(time=(0x7FFFFFFF, 0x7FFFFFFF, 0), shutter=(-0x80000000, 0x7FFFFFFF),
                                 first=(3 * FX, 0, 0, 1)),
    "empty_worlds": render_seed(flags=0, size=(0, 5), out=(5, 0), first=(3 * FX, 0, 0, 1)),
    "tiny_output": render_seed(flags=0, size=(8, 8), out=(1, 1), first=(1 * FX, 0, 0, 1)),
}


PARSER_SEEDS = {
    "constant": "12.5",
    "keyframes": "0=0,24=50,48=0",
    "fractional_keys": "-2.5=-10000,0.25=1e-3,1e3=10000",
    "frame_range": "1-10",
    "frame_list": "1-10,15,20-30x5,-3--1",
    "frame_step": "0-2147483647x1000000000",
    "too_many_frames": "1-2000000000",
    "hash_pattern": "renders/shot.####.png",
    "at_pattern": "out.@@@.tif",
    "printf_pattern": "dir.%d/out.%06d.png",
    "frame_rate": "30000/1001",
    "decimal_rate": "29.97",
    "aspect": "10/11",
    "mode": "alpha-add",
}


def write(target, seeds, suffix):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        if isinstance(data, str):
            data = data.encode()
        with open(os.path.join(folder, name + suffix), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("render_fuzzer", RENDER_SEEDS, ".bin")
    write("parsers_fuzzer", PARSER_SEEDS, ".txt")
