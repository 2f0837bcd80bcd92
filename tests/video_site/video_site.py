#!/usr/bin/env python3
"""A small video site on loopback: watch pages that embed a player, an info API and the media.

usage: video_site.py <folder with clip.mp4> <port file>
The server binds 127.0.0.1 on a free port, writes the port to <port file> and serves until
killed. Every request is appended to <folder>/access.log (method and path).
"""
import html
import http.server
import json
import os
import sys

ROOT = sys.argv[1]
PORT_FILE = sys.argv[2]

PLAYER = """<div class="player"><object type="application/x-shockwave-flash" data="/static/player.swf" \
width="640" height="360"><param name="movie" value="/static/player.swf">\
<param name="flashvars" value="vid={vid}&amp;autostart=1"></object>
<script>var player = startPlayer("{vid}");</script></div>"""

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{title}</title></head>
<body><h1>{title}</h1>
{player}
<p id="after">Text after the player.</p>
</body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, code, ctype, body):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        with open(os.path.join(ROOT, "access.log"), "a") as log:
            log.write(f"{self.command} {self.path}\n")
        path, _, query = self.path.partition("?")
        if path in ("/", "/index.html"):
            body = ('<html><head><title>Videos</title></head><body>'
                    '<a href="/watch/one.html">One</a> <a href="/watch/two.html">Two</a> '
                    '<a href="/watch/three.html">Three</a></body></html>')
            return self.send(200, "text/html", body.encode())
        if path in ("/watch/one.html", "/watch/two.html", "/watch/three.html"):
            vid = {"one": "clip1", "two": "clip2"}.get(path[7:-5], "clip3")
            body = PAGE.format(title="Clip " + vid, player=PLAYER.format(vid=vid))
            return self.send(200, "text/html", body.encode())
        if path == "/api/step" and query.startswith("v="):
            # The middle page of a three-step chain: a page of its own, with no player.
            body = ('<html><head><title>Step</title></head><body><p>Preparing '
                    + html.escape(query[2:]) + '</p><a href="/index.html">Back</a></body></html>')
            return self.send(200, "text/html", body.encode())
        if path == "/api/info" and query.startswith("v="):
            vid = query[2:]
            body = json.dumps({"id": vid, "media": "/media/" + vid + ".mp4", "title": "Clip " + vid})
            return self.send(200, "application/json", body.encode())
        if path in ("/media/clip1.mp4", "/media/clip2.mp4", "/media/clip3.mp4"):
            with open(os.path.join(ROOT, "clip.mp4"), "rb") as f:
                return self.send(200, "video/mp4", f.read())
        self.send(404, "text/plain", b"not here")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
