#!/usr/bin/env python3
"""Checks the saved copy of a static documentation site against the served files.

usage: doc_check.py <saved host folder> <served root> <start page path>

Walks the served files from the start page the way a crawler sees them (href and src of every
tag, url() of style sheets, no scripts run) and reports: a reachable file that was not saved, a
saved file other than a page or style sheet whose bytes differ from the served file, a relative
link of a saved page or style sheet that names no saved file although the server has it.
"""
import html.parser
import os
import re
import sys
import urllib.parse

saved_root, served_root, start = sys.argv[1], sys.argv[2], sys.argv[3]
MAX_FILE = 64 << 20  # no file of the documentation is anywhere near this
REWRITTEN = (".html", ".htm", ".css")


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("href", "src") and value:
                self.links.append(value)


def read(path):
    with open(path, "rb") as f:
        return f.read(MAX_FILE)


def links_of(path, data):
    """The links of a page or style sheet, as written."""
    if path.lower().endswith((".html", ".htm")):
        parser = Links()
        parser.feed(data.decode("utf-8", "replace"))
        return parser.links
    if ".css" in os.path.basename(path).lower():
        return [m.decode("utf-8", "replace")
                for m in re.findall(rb"url\(\s*['\"]?([^'\")\s]+)", data)]
    return []


OUTSIDE = "<outside>"


def local_target(base_dir, link):
    """The path below the root a relative or root-relative link names, OUTSIDE for a relative
    link that climbs above the root, or None for other links."""
    parts = urllib.parse.urlsplit(link)
    if parts.scheme or link.startswith("//") or not parts.path:
        return None
    path = urllib.parse.unquote(parts.path)
    if path.startswith("/"):
        return os.path.normpath("/" + path.lstrip("/"))
    joined = os.path.normpath(os.path.join(base_dir.lstrip("/"), path))
    if joined == ".." or joined.startswith("../"):
        return OUTSIDE
    return os.path.normpath("/" + joined)


# 1. Every file reachable from the start page on the server.
reach = set()
todo = [os.path.normpath("/" + start.lstrip("/"))]
while todo:
    p = todo.pop()
    if p in reach:
        continue
    full = served_root + p
    if os.path.isdir(full):
        full = os.path.join(full, "index.html")
        p = os.path.join(p, "index.html")
    if not os.path.isfile(full):
        continue
    reach.add(p)
    for link in links_of(p, read(full)):
        t = local_target(os.path.dirname(p), link)
        if t and t != OUTSIDE and t not in reach:
            todo.append(t)

problems = []
compared = 0
for p in sorted(reach):
    mine = saved_root + p
    if not os.path.isfile(mine):
        problems.append("not saved: " + p)
        continue
    if not p.lower().endswith(REWRITTEN):
        compared += 1
        if read(mine) != read(served_root + p):
            problems.append("differs from the served file: " + p)

# 2. Every relative link of a saved page or style sheet names a saved file, unless the server
# does not have the file either.
for folder, _, files in os.walk(saved_root):
    for name in files:
        full = os.path.join(folder, name)
        rel = "/" + os.path.relpath(full, saved_root)
        data = read(full)
        if rel.lower().endswith((".html", ".htm")) and b"</html>" not in data.lower():
            problems.append("cut short: " + rel)
        for link in links_of(rel, data):
            t = local_target(os.path.dirname(rel), link)
            # Links to other sites lead out of this host's folder (to where those files would
            # be saved); they are not part of this copy.
            if t is None or t == OUTSIDE or os.path.exists(saved_root + t):
                continue
            if os.path.exists(served_root + t):
                problems.append("broken link %s in %s" % (link, rel))

print("reachable files: %d, compared byte for byte: %d" % (len(reach), compared))
for p in problems[:40]:
    print("PROBLEM:", p)
if len(problems) > 40:
    print("... and %d more" % (len(problems) - 40))
sys.exit(1 if problems else 0)
