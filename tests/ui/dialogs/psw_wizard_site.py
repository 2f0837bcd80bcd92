#!/usr/bin/python3
"""A small site with a login for the website password wizard's tests.

Usage: psw_wizard_site.py PORT LOGFILE

  /basic/...      401 with a Basic challenge unless the request has ann:hunter2
  /ntlm/          401 with an NTLM challenge (and nothing else)
  /form.htm       a login form posted urlencoded to /login; sets the cookie visit=1
  /form-multi.htm the same form posted as multipart/form-data
  /login          POST: user=ann and pw=hunter2 set the session cookie sid=s3cr3t and answer a
                  page linking the members' pages; anything else answers 403
  /members/...    pages for holders of the session cookie only (403 otherwise)

Every request is logged to LOGFILE as one JSON line: method, path, Cookie, Referer, body.
"""
import base64
import email.parser
import email.policy
import json
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
LOG = sys.argv[2]
BASIC = "Basic " + base64.b64encode(b"ann:hunter2").decode()
SESSION = "sid=s3cr3t"

FORM = """<html><head><title>Log in</title></head><body>
<form method="post" action="/login" enctype="{enctype}">
<input type="text" name="user"> <input type="password" name="pw">
<input type="submit" name="go" value="Log in">
</form></body></html>"""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body=b""):
        with open(LOG, "a", encoding="utf-8") as f:
            f.write(json.dumps({
                "method": self.command,
                "path": self.path,
                "cookie": self.headers.get("Cookie", ""),
                "referer": self.headers.get("Referer", ""),
                "type": self.headers.get("Content-Type", ""),
                "body": body.decode("utf-8", "replace"),
            }) + "\n")

    def answer(self, status, body, headers=()):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def has_session(self):
        return SESSION in [c.strip() for c in self.headers.get("Cookie", "").split(";")]

    def do_GET(self):
        self.record()
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/basic/"):
            if self.headers.get("Authorization", "") != BASIC:
                return self.answer(401, "<html>no</html>", [("WWW-Authenticate", 'Basic realm="area"')])
            if path == "/basic/":
                return self.answer(200, '<html><body><a href="one.htm">one</a> <a href="two.htm">two</a></body></html>')
            return self.answer(200, "<html><body>protected %s</body></html>" % path)
        if path.startswith("/ntlm/"):
            return self.answer(401, "<html>no</html>", [("WWW-Authenticate", "NTLM")])
        if path == "/form.htm":
            return self.answer(200, FORM.format(enctype="application/x-www-form-urlencoded"),
                               [("Set-Cookie", "visit=1; Path=/")])
        if path == "/form-multi.htm":
            return self.answer(200, FORM.format(enctype="multipart/form-data"),
                               [("Set-Cookie", "visit=1; Path=/")])
        if path.startswith("/members/"):
            if not self.has_session():
                return self.answer(403, "<html>log in first</html>")
            return self.answer(200, "<html><body>member page %s</body></html>" % path)
        return self.answer(404, "<html>not found</html>")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record(body)
        if urllib.parse.urlsplit(self.path).path != "/login":
            return self.answer(404, "<html>not found</html>")
        ctype = self.headers.get("Content-Type", "")
        if ctype.startswith("multipart/form-data"):
            message = email.parser.BytesParser(policy=email.policy.default).parsebytes(
                b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
            fields = {}
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                fields.setdefault(name, []).append(part.get_content())
        else:
            fields = urllib.parse.parse_qs(body.decode("utf-8", "replace"))
        if fields.get("user") == ["ann"] and fields.get("pw") == ["hunter2"]:
            return self.answer(200, '<html><head><title>Welcome</title></head><body><a href="/members/a.htm">a</a> '
                                    '<a href="/members/b.htm">b</a></body></html>',
                               [("Set-Cookie", SESSION + "; Path=/")])
        return self.answer(403, "<html>wrong</html>")


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
