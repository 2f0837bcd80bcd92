#!/usr/bin/python3
"""Lists the link attributes of HTML files as a real HTML parser (html5lib) sees them.

Usage: html_refs.py FILE...
For each file: a line "F<TAB>path", then one line "R<TAB>tag<TAB>attr<TAB>value" for every
href, src, background and action attribute of an HTML element. Backslash, tab, CR and LF in
values are written as \\\\, \\t, \\r and \\n.
"""
import sys

import html5lib

ATTRS = ("href", "src", "background", "action")


def esc(s):
    return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def main():
    out = sys.stdout
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            doc = html5lib.parse(f.read(), namespaceHTMLElements=False)
        out.write("F\t%s\n" % esc(path))
        for el in doc.iter():
            tag = el.tag
            if not isinstance(tag, str) or tag.startswith("{"):
                continue  # comments, SVG and MathML elements
            for name, value in el.attrib.items():
                if isinstance(name, str) and name in ATTRS:
                    out.write("R\t%s\t%s\t%s\n" % (esc(tag), name, esc(value)))


if __name__ == "__main__":
    main()
