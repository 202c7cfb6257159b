#!/usr/bin/env python3
"""Prints the build targets that the tests ctest selects in a configured tree need, one a line,
or "all" when that cannot be told.

    test_targets.py BUILD [CTEST_ARGS...]

BUILD must have been configured with a CMake file-API query for the code model (scripts/
sanitize.sh asks for it). A test needs every target whose file its command names; a test given
the build tree as a whole (the install, package and host runs) needs the whole tree, as does one
that names none of the tree's files. A test binary not yet built stands in its tests' place
(<target>_NOT_BUILT) and is always needed, since the tests it holds are not known yet.
"""
import json
import os
import subprocess
import sys
from pathlib import Path


def target_files(build):
    """Maps each target's artifact (absolute path) to the target's name."""
    reply = build / ".cmake" / "api" / "v1" / "reply"
    indexes = sorted(reply.glob("index-*.json"))
    if not indexes:
        sys.exit(f"test_targets.py: {build} has no code model (configure with the file-API query)")
    index = json.loads(indexes[-1].read_text())
    model = next(o for o in index["objects"] if o["kind"] == "codemodel")
    codemodel = json.loads((reply / model["jsonFile"]).read_text())
    files = {}
    names = set()
    for entry in codemodel["configurations"][0]["targets"]:
        target = json.loads((reply / entry["jsonFile"]).read_text())
        names.add(target["name"])
        for artifact in target.get("artifacts", []):
            path = Path(artifact["path"])
            files[str(path if path.is_absolute() else build / path)] = target["name"]
    return files, names


def selected_tests(build, args):
    shown = subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1", *args],
                           check=True, capture_output=True, text=True).stdout
    return json.loads(shown).get("tests", [])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = Path(sys.argv[1]).resolve()
    files, names = target_files(build)
    needed = set()
    for test in selected_tests(build, sys.argv[2:]) + selected_tests(build, ["-R", "_NOT_BUILT$"]):
        if test["name"].endswith("_NOT_BUILT"):
            target = test["name"][: -len("_NOT_BUILT")]
            if target not in names:
                print("all")
                return
            needed.add(target)
            continue
        words = [os.path.normpath(w) for w in test.get("command", [])]
        if str(build) in words:
            print("all")
            return
        named = {files[w] for w in words if w in files}
        if not named:
            print("all")
            return
        needed |= named
    print("\n".join(sorted(needed)))


if __name__ == "__main__":
    main()
