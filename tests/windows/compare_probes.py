#!/usr/bin/python3
"""Compares what the Linux module answered the native probe with what the Windows module
answered the Windows probe under wine: every report line, every frame byte for byte.

  compare_probes.py LINUX_DIR WINDOWS_DIR

The host supplies the sines and cosines of the twist tables, and the two hosts take them from
different C libraries. The probes write down the host's values (trig.txt); when a frame
differs, the output says whether the hosts' trigonometry differed for that render.
"""
import os
import sys

PLACES = {"linux": "section", "windows": "resource"}
# The about texts differ only in the platform each module names.
PLATFORMS = {"linux": "(Linux x64)", "windows": "(Win x64)"}


def read_report(directory):
    with open(os.path.join(directory, "report.txt")) as f:
        return [line.rstrip("\n") for line in f]


def read_trig(directory):
    values = {}
    with open(os.path.join(directory, "trig.txt")) as f:
        for line in f:
            fields = line.split()
            label = fields[0]
            key = " ".join(fields[:3])
            values.setdefault(label, {})[key] = fields[3:]
    return values


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    dirs = {"linux": argv[1], "windows": argv[2]}
    reports = {side: read_report(d) for side, d in dirs.items()}
    failures = []

    for side, lines in reports.items():
        place = [line for line in lines if line.startswith("pipl.place ")]
        if place != ["pipl.place " + PLACES[side]]:
            failures.append("%s probe found its property list as %s, not in a %s"
                            % (side, place, PLACES[side]))
    common = {}
    for side, lines in reports.items():
        common[side] = []
        for line in lines:
            if line.startswith("pipl.place "):
                continue
            if line.startswith("about.text "):
                if line.count(PLATFORMS[side]) != 1:
                    failures.append("%s about text does not name %s: %s"
                                    % (side, PLATFORMS[side], line))
                line = line.replace(PLATFORMS[side], "(PLATFORM)")
            common[side].append(line)
    if common["linux"] != common["windows"]:
        for a, b in zip(common["linux"], common["windows"]):
            if a != b:
                failures.append("report differs:\n  linux:   %s\n  windows: %s" % (a, b))
        if len(common["linux"]) != len(common["windows"]):
            failures.append("report lengths differ: %d lines on linux, %d on windows"
                            % (len(common["linux"]), len(common["windows"])))

    for line in common["linux"]:
        if line.split()[0].endswith(".result") or line.startswith("globalsetup.result"):
            if line.split()[1] != "0":
                failures.append("linux: " + line)
    labels = []
    for side, lines in common.items():
        for line in lines:
            fields = line.split()
            if fields[0] != "render":
                continue
            if side == "linux":
                labels.append(fields[1])
            if fields[2] != "result=0":
                failures.append("%s: render %s returned %s" % (side, fields[1], fields[2]))

    # Frames that came out blank or unchanged on both sides would compare equal and prove
    # nothing: every render but the pass-through must draw something of its own.
    for label in labels:
        if label.startswith("passthrough"):
            continue
        depth = label.rsplit("-", 1)[1]
        frame = open(os.path.join(dirs["linux"], label + ".raw"), "rb").read()
        passthrough = open(os.path.join(dirs["linux"], "passthrough-%s.raw" % depth), "rb").read()
        if frame == passthrough or not any(frame):
            failures.append("frame %s is %s" % (label, "blank" if not any(frame)
                                                 else "the unchanged layer"))

    trig = {side: read_trig(d) for side, d in dirs.items()}
    trig_total = sum(len(v) for v in trig["linux"].values())
    trig_diff_total = 0
    for label in labels:
        a, b = trig["linux"].get(label, {}), trig["windows"].get(label, {})
        differing = sorted(k for k in a.keys() | b.keys() if a.get(k) != b.get(k))
        trig_diff_total += len(differing)
        frames = {side: open(os.path.join(d, label + ".raw"), "rb").read()
                  for side, d in dirs.items()}
        if frames["linux"] == frames["windows"]:
            status = "identical"
        else:
            bytes_differing = sum(x != y for x, y in zip(frames["linux"], frames["windows"]))
            status = "DIFFERS in %d bytes" % bytes_differing
            if differing:
                status += "; the hosts' cosine/sine differ at %d of %d values" % (
                    len(differing), len(a))
                for k in differing[:5]:
                    status += "\n    %s: linux %s, windows %s" % (k, a.get(k), b.get(k))
            else:
                status += " with the same host trigonometry"
            failures.append("frame %s %s" % (label, status))
        print("frame %-32s %s%s" % (label, status.split("\n")[0],
                                    " (host trig differs at %d values)" % len(differing)
                                    if differing and status == "identical" else ""))

    print("host trigonometry: %d of %d cosine/sine values differ between the platforms"
          % (trig_diff_total, trig_total))
    for f in failures:
        print("FAIL  " + f)
    print("%d frames compared, %d failures" % (len(labels), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
