#!/usr/bin/env python3
"""A site whose files carry the names the download store keeps for itself: a folder's
description file ("Descr.QB3"), a ".primary" companion and a ".$$$" conversion name, by URL
and by Content-Disposition, in several letter cases, next to ordinary pages that link to them.
Every reply has a fixed Last-Modified date and answers If-Modified-Since with 304, so that an
update run finds everything unchanged.

usage: clash_site.py <port file> <manifest.json>
The port it listens on is written to the port file once it serves.
The manifest lists, for each URL, the bytes it serves (hex) so that the test can find them in
the saved copy.
"""
import json
import os
import sys
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from free_port import announce_port, listening_socket  # noqa: E402

LAST_MODIFIED = formatdate(1700000000, usegmt=True)


def page(title, body):
    return ("<!DOCTYPE html><html><head><title>%s</title></head><body>%s"
            "<p>end-of-%s</p></body></html>" % (title, body, title)).encode()


def links(*targets):
    # Images load any file from file:// (a missing one fails), so every clashing name is
    # fetched by the browser when the page is opened offline.
    return "".join('<a href="%s">%s</a> <img src="%s" alt="">\n' % (t, t, t) for t in targets)


# path -> (content type, body, Content-Disposition name or None)
SITE = {
    "/index.html": ("text/html", page("index", links(
        "/Descr.QB3", "/descr.qb3.txt", "/dir/page.html", "/dir/page.html.primary",
        "/dir/x.$$$", "/dir/DESCR.qb3", "/dl/one", "/dl/two", "/dl/three", "/dir/dl/four",
        "/dir/other.html")), None),
    "/Descr.QB3": ("application/octet-stream", b"SITE-DESCR-ROOT" * 20, None),
    "/descr.qb3.txt": ("text/plain", b"not a description file", None),
    "/dir/page.html": ("text/html", page("page", links("/index.html", "/dir/page.html.primary",
                                                      "/dir/DESCR.qb3")), None),
    "/dir/page.html.primary": ("text/html", page("impostor", links("/dir/page.html")), None),
    "/dir/x.$$$": ("application/octet-stream", b"DOLLARS" * 30, None),
    "/dir/DESCR.qb3": ("application/octet-stream", b"SITE-DESCR-DIR" * 25, None),
    "/dir/other.html": ("text/html", page("other", links("/dir/page.html", "/dir/x.$$$")), None),
    "/dl/one": ("application/octet-stream", b"DISPOSITION-ONE" * 10, "Descr.QB3"),
    "/dl/two": ("text/html", page("two", links("/index.html")), "index.html.primary"),
    "/dl/three": ("application/octet-stream", b"DISPOSITION-THREE" * 10, "a.$$$"),
    "/dir/dl/four": ("application/octet-stream", b"DISPOSITION-FOUR" * 10, "dEsCr.qB3"),
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        entry = SITE.get(self.path)
        if entry is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        kind, body, name = entry
        if self.headers.get("If-Modified-Since") == LAST_MODIFIED:
            self.send_response(304)
            self.send_header("Last-Modified", LAST_MODIFIED)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", LAST_MODIFIED)
        if name:
            self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.command, self.path))


with open(sys.argv[2], "w") as f:
    json.dump({p: {"type": t, "hex": b.hex(), "name": n} for p, (t, b, n) in SITE.items()}, f)
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler, bind_and_activate=False)
server.socket.close()
server.socket = listening_socket(backlog=server.request_queue_size)
server.server_address = server.socket.getsockname()
server.server_name, server.server_port = server.server_address[:2]
announce_port(sys.argv[1], server.server_port)
server.serve_forever()
