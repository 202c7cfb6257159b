#!/usr/bin/env python3
"""Prints a table of two benchmark runs (JSON from --benchmark_out), the medians side by side."""
import json
import sys


def medians(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).split("/iterations")[0]
        runs[name] = b
    return runs


def figure(run, key, scale=1.0):
    value = run.get(key)
    return "" if value is None else f"{value * scale:.4g}"


def main():
    base, cur = medians(sys.argv[1]), medians(sys.argv[2])
    print("| case | baseline ms | current ms | speed-up | frames/s | MP/s | ns/sample base | ns/sample now | GB/s |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, c in cur.items():
        b = base.get(name)
        speedup = f"{b['real_time'] / c['real_time']:.2f}x" if b else ""
        print(f"| {name} | {figure(b, 'real_time') if b else ''} | {figure(c, 'real_time')} | "
              f"{speedup} | {figure(c, 'frames')} | {figure(c, 'MP')} | "
              f"{figure(b, 'ns_sample') if b else ''} | {figure(c, 'ns_sample')} | {figure(c, 'GB')} |")


if __name__ == "__main__":
    main()
