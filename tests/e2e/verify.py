#!/usr/bin/env python3
"""Checks a crawl of the generated site: every page and resource saved, every relative link of a
saved page names a saved file, no saved page cut short.

usage: verify.py <host-folder> <manifest.json> [<server-site-root>]
"""
import html.parser
import json
import os
import re
import sys
import urllib.parse

host, manifest_file = sys.argv[1], sys.argv[2]
manifest = json.load(open(manifest_file))
problems = []
# Links to pages the server does not have are rewritten like any other link; they are not
# expected to resolve.
missing = set(manifest["missing"])
pending = []


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("href", "src") and value:
                self.links.append(value)


saved = []
markers = set()
for folder, _, files in os.walk(host):
    for name in files:
        full = os.path.join(folder, name)
        saved.append(full)
        if name.lower() == "descr.qb3":
            continue
        data = open(full, "rb").read()
        for m in re.findall(rb"((?:private|page)-\d+-marker|index-marker)", data):
            markers.add(m.decode())
        if ".css" in name.lower():
            # A saved style sheet names its images by links that resolve to saved files.
            for link in re.findall(rb"url\(\s*['\"]?([^'\")\s]+)", data):
                link = link.decode("utf-8", "replace")
                parts = urllib.parse.urlsplit(link)
                if parts.scheme or link.startswith("//") or not parts.path:
                    continue
                resolved = os.path.normpath(os.path.join(folder, urllib.parse.unquote(parts.path)))
                if not os.path.exists(resolved):
                    problems.append("broken style sheet link %s in %s" % (link, full))
        if b"<html" in data.lower()[:4096]:
            if b"</html>" not in data.lower():
                problems.append("cut short: " + full)
            parser = Links()
            parser.feed(data.decode("utf-8", "replace"))
            for link in parser.links:
                parts = urllib.parse.urlsplit(link)
                if parts.scheme or link.startswith("//") or link.startswith("#"):
                    continue
                target = urllib.parse.unquote(parts.path)
                if not target:
                    continue
                resolved = os.path.normpath(os.path.join(folder, target))
                if os.path.relpath(resolved, host).startswith(".."):
                    problems.append("link out of the site %s in %s" % (link, full))
                elif "/" + os.path.relpath(resolved, host) in missing:
                    continue
                elif not os.path.exists(resolved):
                    problems.append("broken link %s in %s" % (link, full))

for page, marker in manifest["pages"].items():
    if marker not in markers:
        problems.append("page not saved: " + page)


def saved_as(path):
    full = os.path.join(host, path.lstrip("/"))
    if os.path.exists(full):
        return True
    folder, base = os.path.split(full)
    stem = base.rsplit(".", 1)[0]
    return os.path.isdir(folder) and any(n.startswith(stem) for n in os.listdir(folder))


for res in manifest["resources"]:
    if not saved_as(res):
        problems.append("resource not saved: " + res)
# Files named only inside style sheets (saved under query-string names such as "site.css@v=2").
for res in manifest.get("css_resources", []):
    if not saved_as(res):
        problems.append("resource named by a style sheet not saved: " + res)

print("saved files: %d, pages found: %d of %d" % (len(saved), len(markers & set(manifest["pages"].values())),
                                                   len(manifest["pages"])))
for p in pending:
    print("PENDING:", p)
for p in problems[:40]:
    print("PROBLEM:", p)
if len(problems) > 40:
    print("... and %d more" % (len(problems) - 40))
sys.exit(1 if problems else 0)
