#!/usr/bin/env python3
"""Loopback web server for the form tests: serves the fixture pages, answers every other
request with a small page, and logs each request (method, path, Host header, body) as one JSON
line.

usage: echo_server.py <log file> <port file>
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG, PORT_FILE = sys.argv[1], sys.argv[2]
MAX_BODY = 1 << 20
lock = threading.Lock()

PAGES = {
    "/index.html": """<html><head><title>Forms</title></head><body>
<a href="get.html">get</a> <a href="textarea.html">textarea</a> <a href="link.html">link</a>
<a href="postback.aspx">postback</a>
</body></html>""",
    "/get.html": """<html><body><form action="/search" method="get">
<select name="size"><option value="s">S<option value="m">M<option value="l">L</select>
<input type="radio" name="colour" value="red"><input type="radio" name="colour" value="dark blue">
</form></body></html>""",
    "/textarea.html": """<html><body><form action="/comment" method="post">
<input name="who" value="me"><textarea name="text"></textarea></form></body></html>""",
    "/link.html": """<html><body><form action="/linked.html" method="link">
<input name="x" value="1"></form></body></html>""",
    "/linked.html": "<html><body>linked</body></html>",
    "/postback.aspx": """<html><body>
<form name="aspnetForm" method="post" action="./postback.aspx" id="aspnetForm">
<input type="hidden" name="__VIEWSTATE" id="__VIEWSTATE" value="dDwtMTA+Oz4/" />
<input type="hidden" name="__EVENTVALIDATION" id="__EVENTVALIDATION" value="ev+1" />
<a href="javascript:__doPostBack('ctl00$Main$Grid','Page$2')">page 2</a>
</form></body></html>""",
    "/login.html": """<html><body>
<form action="/login" method="post"><input name="username" value=""><input type="password" name="password" value=""></form>
<form action="http://localhost:{port}/login2" method="post"><input name="username" value=""><input type="password" name="password" value=""></form>
</body></html>""",
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = min(int(self.headers.get("Content-Length") or 0), MAX_BODY)
        body = self.rfile.read(length).decode("latin-1") if length else ""
        with lock, open(LOG, "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path,
                                "host": self.headers.get("Host", ""), "body": body}) + "\n")
        page = PAGES.get(self.path) if self.command == "GET" else None
        if page is None:
            page = "<html><body>answer</body></html>"
        data = page.replace("{port}", str(self.server.server_address[1])).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = handle_any
    do_POST = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(PORT_FILE + ".tmp", PORT_FILE)
server.serve_forever()
