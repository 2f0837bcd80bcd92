#!/usr/bin/env python3
"""A small live site for the local web server's end-to-end test.

usage: web_origin.py <address> <port file> <request log> <attack page>

Serves /site/index.html (links to page1.html and big.bin), /site/page1.html (links to
page2.html), /site/page2.html, /site/big.bin (10,000 bytes), /site/chunked.txt (sent in
chunks), POST /site/form (echoes its body), and /attack.html (the given file). Every request is
logged as "METHOD path" (and its body for a POST), one per line. The port it bound is written to
the port file.
"""
import http.server
import socketserver
import sys

address, port_file, log_file, attack_file = sys.argv[1:5]

PAGES = {
    "/site/index.html": b'<html><head><title>index</title></head><body><a href="page1.html">one</a> '
                        b'<a href="big.bin">big</a></body></html>',
    "/site/page1.html": b'<html><body><p>page one</p><a href="page2.html">two</a></body></html>',
    "/site/page2.html": b"<html><body><p>page two live</p></body></html>",
    "/site/big.bin": bytes((48 + i % 10) for i in range(10000)),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self, text):
        with open(log_file, "a") as f:
            f.write(text + "\n")

    def send_body(self, status, body, ctype="text/html"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        self.note("GET " + self.path)
        if self.path in PAGES:
            ctype = "application/octet-stream" if self.path.endswith(".bin") else "text/html"
            self.send_body(200, PAGES[self.path], ctype)
        elif self.path == "/site/chunked.txt":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            for piece in (b"hello ", b"chunked ", b"world"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif self.path == "/attack.html":
            with open(attack_file, "rb") as f:
                self.send_body(200, f.read())
        else:
            self.send_body(404, b"not here")

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        self.note("POST " + self.path + " " + body.decode("latin-1"))
        if self.path == "/site/form":
            self.send_body(200, b"posted:" + body, "text/plain")
        else:
            self.send_body(404, b"not here")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server((address, 0), Handler)
with open(port_file, "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
