#!/usr/bin/env python3
"""Checks a saved copy against the store's rules, folder by folder:

- a folder's description file ("Descr.QB3", any case) is a sound description file (no broken
  tail), holds no downloaded bytes, and has a record for every saved file of the folder (the
  store's own files aside), none for a file that is missing;
- no file is left cut: with a manifest (clash_site.py), every body the site served is found
  whole in some saved file, and every saved page ends with its end marker;
- no temporary of an atomic replacement (".~tw...tmp") is left.

usage: check_store.py <host folder> [manifest.json]
Prints one line per fault and exits 1 when there is one.
"""
import json
import os
import re
import struct
import sys

root = sys.argv[1]
manifest = json.load(open(sys.argv[2])) if len(sys.argv) > 2 else None
faults = []


def records(data):
    """The names of the records of a description file; None when its tail is broken."""
    names, pos = [], 0
    while pos < len(data):
        if len(data) - pos < 12:
            return None
        total, nlen, dlen = struct.unpack_from("<iii", data, pos)
        if total == 0:
            total = nlen + dlen + 88
        if nlen < 0 or total < 0 or (nlen == 0 and total == 0) or nlen > len(data) - pos - 12 \
                or total - 12 > len(data) - pos - 12 or total < nlen + dlen + 88:
            return None
        names.append(data[pos + 12:pos + 12 + nlen].decode("latin-1"))
        pos += total
    return names


def own(name):
    low = name.lower()
    return low == "descr.qb3" or low == "%&ovrl.tmp" or low.endswith(".primary") \
        or low.endswith(".$$$") or re.fullmatch(r"%&ovr\d+", low) is not None


saved = {}
for folder, dirs, files in os.walk(root):
    for f in files:
        if f.startswith(".~tw") and f.endswith(".tmp"):
            faults.append("temporary left: " + os.path.join(folder, f))
    descr = [f for f in files if f.lower() == "descr.qb3"]
    kept = [f for f in files if not own(f)]
    for f in kept:
        saved[os.path.join(folder, f)] = open(os.path.join(folder, f), "rb").read()
    if not descr:
        if kept:
            faults.append("no description file in %s (%d files)" % (folder, len(kept)))
        continue
    data = open(os.path.join(folder, descr[0]), "rb").read()
    names = records(data)
    if names is None:
        faults.append("description file with a broken tail: " + os.path.join(folder, descr[0]))
        continue
    if b"SITE-DESCR" in data or b"DISPOSITION" in data:
        faults.append("downloaded bytes in the description file of " + folder)
    lower = {n.lower() for n in names}
    present = {f.lower() for f in files} | {d.lower() for d in dirs}
    for f in kept:
        if f.lower() not in lower:
            faults.append("no record for " + os.path.join(folder, f))
    for n in names:
        if n.lower() not in present:
            faults.append("record without its file: " + os.path.join(folder, n))

if manifest:
    for url, item in manifest.items():
        body = bytes.fromhex(item["hex"])
        if item["type"] == "text/html":
            # A page is rewritten: its end marker stands for it.
            marker = re.search(rb"end-of-[a-z]+", body).group(0)
            found = any(marker in content for content in saved.values())
        else:
            found = any(body == content for content in saved.values())
        if not found:
            faults.append("the body of %s is in no saved file" % url)
for path, content in saved.items():
    if path.lower().endswith((".html", ".htm")) and b"302 File moved" not in content:
        m = re.search(rb"<title>([^<]*)</title>", content)
        if m and b"end-of-" + m.group(1) not in content:
            faults.append("page cut short: " + path)

for f in faults:
    print(f)
sys.exit(1 if faults else 0)
