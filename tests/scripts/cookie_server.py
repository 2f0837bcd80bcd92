#!/usr/bin/env python3
"""A web server for the cookie tests that is also an HTTP proxy: requests in absolute form are
answered for whatever host they name, and a CONNECT tunnel is answered over TLS with the given
certificate, so names such as www.example.co.uk need no name service.

  /set           sets the test cookies (Domain, Path, Max-Age, Expires, Secure, HttpOnly, a
                 public suffix domain and a domain of another site)
  /set-insecure  sets a Secure cookie (refused when it comes over plain HTTP) and a plain one
  .../echo       answers "[<the Cookie header received>]"

Usage: cookie_server.py PORT CERT KEY
"""
import http.server
import socketserver
import ssl
import sys
import urllib.parse

PORT = int(sys.argv[1])
CONTEXT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
CONTEXT.load_cert_chain(sys.argv[2], sys.argv[3])

SET = [
    "sid=1; Path=/; Secure; HttpOnly",
    "dom=2; Domain=example.co.uk; Path=/",
    "sfx=3; Domain=co.uk; Path=/",
    "pth=4; Path=/app",
    "gone=5; Max-Age=0",
    "keep=6; Max-Age=3600; Path=/",
    "old=7; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
    "other=8; Domain=other.example; Path=/",
]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        tls = CONTEXT.wrap_socket(self.connection, server_side=True)
        self.connection = tls
        self.rfile = tls.makefile("rb")
        self.wfile = socketserver._SocketWriter(tls)
        self.close_connection = False

    def reply(self, body, cookies=()):
        data = body.encode()
        self.send_response(200)
        for c in cookies:
            self.send_header("Set-Cookie", c)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/set":
            self.reply("ok", SET)
        elif path == "/set-insecure":
            self.reply("ok", ["ins=9; Path=/; Secure", "pl=10; Path=/"])
        elif path.endswith("/echo"):
            self.reply("[" + (self.headers.get("Cookie") or "") + "]")
        else:
            self.send_error(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


Server(("127.0.0.1", PORT), Handler).serve_forever()
