#!/usr/bin/env python3
"""Lists the links of a saved HTML page as Python's own HTML parser finds them.

Arguments: the file, the page's address, the scope ("all", "site" or "external") and the site
root. Prints one absolute address a line (fragments dropped, each address once), keeping those
that begin with the site root for "site" and the others for "external".
"""
import sys
from html.parser import HTMLParser
from urllib.parse import urldefrag, urljoin

# The attribute of each tag that names another file.
LINK_ATTRIBUTES = {
    "a": "href",
    "area": "href",
    "link": "href",
    "img": "src",
    "script": "src",
    "frame": "src",
    "iframe": "src",
}


class LinkLister(HTMLParser):
    def __init__(self, base):
        super().__init__(convert_charrefs=True)
        self.base = base
        self.links = []

    def handle_starttag(self, tag, attrs):
        wanted = LINK_ATTRIBUTES.get(tag)
        for name, value in attrs:
            if name != wanted or not value:
                continue
            url = urldefrag(urljoin(self.base, value.strip()))[0]
            if url not in self.links:
                self.links.append(url)


def main():
    path, base, scope, root = sys.argv[1:5]
    with open(path, encoding="utf-8", errors="replace") as f:
        lister = LinkLister(base)
        lister.feed(f.read())
        lister.close()
    for url in lister.links:
        inside = url.startswith(root)
        if scope == "site" and not inside:
            continue
        if scope == "external" and inside:
            continue
        print(url)


if __name__ == "__main__":
    main()
