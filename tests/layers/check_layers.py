#!/usr/bin/env python3
"""Each library under src/ includes only the headers of the libraries below it.

The order is the one src/CMakeLists.txt adds them in (each folder links only to the ones
before it); a header of a later library, or of the library's own folder seen from below, is
a cycle between libraries. Prints every offending include and fails when there is one.

usage: check_layers.py <source folder>
"""
import os
import re
import sys

src = os.path.join(sys.argv[1], "src")
order = re.findall(r"^add_subdirectory\(([^)]+)\)", open(os.path.join(src, "CMakeLists.txt")).read(), re.M)
rank = {folder: i for i, folder in enumerate(order)}
# The stream module is loaded at run time; its header is the contract of its entry points and
# includes nothing of the others, so the loader below it may use it.
rank["streamrec"] = -1
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

def folder_of(path):
    """The library folder a source path or an include path belongs to (None for others)."""
    best = None
    for folder in rank:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best

bad = []
for root, _, files in os.walk(src):
    for name in files:
        if not name.endswith((".h", ".cpp")):
            continue
        full = os.path.join(root, name)
        own = folder_of(os.path.relpath(full, src))
        if own is None:
            continue
        for target in include.findall(open(full, encoding="utf-8", errors="replace").read()):
            other = folder_of(target)
            if other is not None and rank[other] > rank[own]:
                bad.append(f"{os.path.relpath(full, src)}: includes {target} ({other} is above {own})")
for line in sorted(bad):
    print(line)
sys.exit(1 if bad else 0)
