#!/usr/bin/env python3
"""An update run of a small site asks the server for every saved file with its stored date.

A site with names that carry query strings (a style sheet with an image in it, a script, pages)
is served on loopback by a server that logs each request's path and If-Modified-Since header.
The program downloads it, then runs the same command again: every file of the first run must be
asked for again under its own URL (no local name sent as a URL) and with If-Modified-Since; the
server answers 304 and nothing is fetched whole. The second run also writes a log file
("/log="), which must hold the connections' lines and no password of the site's URL.

usage: update_run.py <tarnwell executable>
"""
import email.utils
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

PASSWORD = "Zq9-upd-secret"

SITE = {
    "/index.html": ("text/html",
                    '<html><head><link rel="stylesheet" href="/static/site.css?v=2">'
                    '<script src="/static/app.js?v=3"></script></head><body>'
                    '<a href="sub/page.html?x=1&amp;y=2">p</a> <a href="sub/two.html">t</a>'
                    '<img src="static/logo.png"></body></html>'),
    "/static/site.css": ("text/css", "body{color:#123}\n.logo{background:url(bg.png)}\n"),
    "/static/app.js": ("application/javascript", "var x = 1;\n"),
    "/static/bg.png": ("image/png", "PNG-bg"),
    "/static/logo.png": ("image/png", "PNG-logo"),
    "/static/deep.png": ("image/png", "PNG-deep"),
    "/sub/page.html": ("text/html",
                       '<html><body><a href="../index.html">i</a>'
                       '<img src="../static/deep.png"></body></html>'),
    "/sub/two.html": ("text/html", '<html><body><a href="page.html?x=1&amp;y=2">p</a></body></html>'),
}
STAMP = email.utils.formatdate(1700000000, usegmt=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log = []

    def do_GET(self):
        ims = self.headers.get("If-Modified-Since")
        Handler.log.append((self.path, ims))
        path = urllib.parse.urlsplit(self.path).path
        if path not in SITE:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if ims == STAMP:
            self.send_response(304)
            self.send_header("Last-Modified", STAMP)
            self.end_headers()
            return
        kind, body = SITE[path]
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Last-Modified", STAMP)
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def run(program, home, port, extra):
    env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
    url = "http://user:%s@127.0.0.1:%d/index.html" % (PASSWORD, port)
    cmd = [program, "/donotshow"] + extra + [
        "/new=url=%s,caption=Update,level=5,run=true" % url, "/close"]
    done = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def main():
    program = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    home = tempfile.mkdtemp(prefix="tw-update-run-")
    problems = []
    try:
        code, out = run(program, home, port, [])
        first = list(Handler.log)
        if code != 0:
            problems.append("first run ended with %d:\n%s" % (code, out))
        fetched = sorted({p for p, _ in first})
        expected = sorted(["/index.html", "/static/site.css?v=2", "/static/app.js?v=3",
                           "/static/bg.png", "/static/logo.png", "/static/deep.png",
                           "/sub/page.html?x=1&y=2", "/sub/two.html"])
        if fetched != expected:
            problems.append("first run fetched %s, expected %s" % (fetched, expected))

        Handler.log.clear()
        log_file = os.path.join(home, "logs", "run.log")
        code, out = run(program, home, port, ["/log=" + log_file])
        second = list(Handler.log)
        if code != 0:
            problems.append("update run ended with %d:\n%s" % (code, out))
        for path, ims in second:
            if "@" in path:
                problems.append("update run asked for a local name: " + path)
            if ims is None:
                problems.append("update run fetched %s without If-Modified-Since" % path)
            elif ims != STAMP:
                problems.append("update run sent %r for %s" % (ims, path))
        missing = sorted(set(expected) - {p for p, _ in second})
        if missing:
            problems.append("update run did not ask again for %s" % missing)

        text = open(log_file, encoding="utf-8", errors="replace").read() if os.path.exists(log_file) else ""
        if "/static/site.css?v=2" not in text:
            problems.append("the log file lacks the connections' lines:\n" + text[:2000])
        if PASSWORD in text:
            problems.append("the log file holds the site's password")
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    print("requests of the update run:", len(second) if "second" in dir() else 0)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
