#!/usr/bin/env python3
"""Writes a generated site for the end-to-end crawl and its manifest.

usage: make_site.py <root> <pages>

Pages under /pages/dNN/pageN.html link to their neighbours, to moved addresses (answered with
redirects by the server configuration), to missing pages, to a style sheet and images with
query strings, and to a download named by Content-Disposition. The area under /private/ needs
Basic authentication (the server configuration protects it). The manifest (JSON) lists the
paths that a crawl must save and the marker text of each page.
"""
import json
import os
import sys

root, count = sys.argv[1], int(sys.argv[2])
per_dir = 25


def page_path(n):
    return "/pages/d%02d/page%d.html" % (n // per_dir, n)


def write(path, data):
    full = os.path.join(root, path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def rel(from_path, to_path):
    return os.path.relpath(to_path, os.path.dirname(from_path))


manifest = {"pages": {}, "resources": [], "moved": [], "missing": []}
redirects = []
write("/static/site.css", "body{color:#123}\n.logo{background:url(bg.png)}\n")
write("/static/bg.png", b"\x89PNG\r\n\x1a\n" + b"bg" * 20)
for k in range(4):
    write("/img/pic%d.png" % k, b"\x89PNG\r\n\x1a\n" + bytes([k]) * 64)
write("/files/report.bin", b"%PDF-1.4\n" + b"r" * 3000)
manifest["resources"] += ["/static/site.css", "/files/report.bin"]
manifest["css_resources"] = ["/static/bg.png"]
manifest["resources"] += ["/img/pic%d.png" % k for k in range(4)]

for n in range(count):
    me = page_path(n)
    links = []
    for m in (n + 1, n + 7, n * 3 + 1, n // 2):
        if m < count and m != n:
            links.append(rel(me, page_path(m)))
    body = ["<!DOCTYPE html>", "<html><head><title>Page %d</title>" % n,
            '<link rel="stylesheet" href="/static/site.css?v=%d">' % (n % 3),
            "</head><body>", "<p>page-%d-marker</p>" % n]
    for href in links:
        body.append('<a href="%s">next</a>' % href)
    body.append('<div class="logo">logo</div>')
    body.append('<img src="/img/pic%d.png?size=%d" alt="">' % (n % 4, n % 2))
    if n % 10 == 0:
        # A moved page: the server redirects to the page itself.
        body.append('<a href="/old/page%d.html">old</a>' % n)
        manifest["moved"].append("/old/page%d.html" % n)
        redirects.append("location = /old/page%d.html { return 301 %s; }" % (n, me))
    if n % 17 == 0:
        body.append('<a href="/missing/page%d.html">gone</a>' % n)
        manifest["missing"].append("/missing/page%d.html" % n)
    if n == 0:
        body.append('<a href="/files/report.bin">report</a>')
    body.append("</body></html>")
    write(me, "\n".join(body) + "\n")
    manifest["pages"][me] = "page-%d-marker" % n

# The protected area: a few pages and an image behind Basic authentication.
private_pages = 5
for k in range(private_pages):
    me = "/private/doc%d.html" % k
    body = ["<!DOCTYPE html>", "<html><head><title>Private %d</title>" % k,
            '<link rel="stylesheet" href="/static/site.css?v=0">', "</head><body>",
            "<p>private-%d-marker</p>" % k, '<img src="key.png" alt="">',
            '<a href="doc%d.html">next</a>' % ((k + 1) % private_pages),
            '<a href="../pages/d00/page0.html">public</a>', "</body></html>"]
    write(me, "\n".join(body) + "\n")
    manifest["pages"][me] = "private-%d-marker" % k
write("/private/key.png", b"\x89PNG\r\n\x1a\n" + b"k" * 80)
manifest["resources"].append("/private/key.png")

write("/index.html", '<html><body><a href="pages/d00/page0.html">start</a>'
      '<a href="private/doc0.html">members</a>'
      "<p>index-marker</p></body></html>\n")
manifest["pages"]["/index.html"] = "index-marker"
with open(os.path.join(root, "..", "redirects.conf"), "w") as f:
    f.write("\n".join(redirects) + "\n")
with open(os.path.join(root, "..", "manifest.json"), "w") as f:
    json.dump(manifest, f)
