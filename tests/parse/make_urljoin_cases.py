#!/usr/bin/env python3
"""Builds urljoin_cases.tsv: link values taken from real pages (the HTML of Debian's cmake-doc,
plus values seen on common web pages), each with the page URL it stands on and the target that
a browser resolves it to: node's WHATWG URL (fragment cut); Python's urljoin is the fourth
column, for reference (it keeps dot segments in absolute references and drops an empty query).
Run: make_urljoin_cases.py > data/urljoin_cases.tsv"""
import json, subprocess
import html, os, random, re, sys
from urllib.parse import urljoin, urldefrag

ROOT = "/usr/share/doc/cmake-data/html"
SITE = "http://docs.example.org/cmake/html/"
random.seed(7)
pages = []
for d, _, fs in os.walk(ROOT):
    for f in fs:
        if f.endswith(".html"):
            pages.append(os.path.join(d, f))
pages.sort()
cases = []
seen = set()
attr = re.compile(r'\b(?:href|src)="([^"<>]*)"')
for p in random.sample(pages, 120):
    base = SITE + os.path.relpath(p, ROOT)
    with open(p, encoding="utf-8", errors="replace") as fh:
        vals = attr.findall(fh.read())
    for v in vals:
        v = html.unescape(v)
        key = (os.path.dirname(base), v)
        if key in seen or v.startswith(("mailto:", "javascript:", "data:")) or v == "" or "\t" in v:
            continue
        seen.add(key)
        cases.append((base, v))
random.shuffle(cases)
cases = cases[:260]
# Values seen on ordinary pages: root-relative, protocol-relative, query-only, climbing above
# the root, dot segments, bare names.
web_pages = ["http://www.example.com/", "http://www.example.com/a/b/c.html",
             "https://shop.example.net/catalog/item.php?id=7", "http://example.org/dir/",
             "http://example.org/x/y/z/index.htm"]
web_values = ["/", "/css/site.css", "//cdn.example.net/lib.js", "?page=2", "?a=1&b=2", "#top",
              "../", "../../up.html", "../../../../../../too-far.html", "./", ".", "..",
              "img/logo.png", "./img/logo.png", "a/./b/../c.html", "/a/../b/./c.gif",
              "page.html?x=1#frag", "//example.org", "/path/with%20space.html",
              "sub/", "sub/index.html", "/search?q=a%2Fb", "..//x.html", "./../y.html",
              "https://other.example.com/a/../b", "HTTP://Example.COM/Upper.HTML",
              "/%7Euser/", "a;b/c.html", "x.html;jsessionid=1", "?", "/?", "#",
              "./?q=1", "../?q=2", "a:b.html"]
for b in web_pages:
    for v in web_values:
        cases.append((b, v))
js = ("let d='';process.stdin.on('data',c=>d+=c).on('end',()=>{"
      "const r=JSON.parse(d).map(([b,v])=>{try{const u=new URL(v,b);u.hash='';return u.href}"
      "catch(e){return ''}});process.stdout.write(JSON.stringify(r))})")
out = subprocess.run(["node", "-e", js], input=json.dumps(cases), capture_output=True,
                     text=True, check=True).stdout
for (b, v), exp in zip(cases, json.loads(out)):
    print(f"{b}\t{v}\t{exp}\t{urldefrag(urljoin(b, v))[0]}")
