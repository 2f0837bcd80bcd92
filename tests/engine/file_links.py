#!/usr/bin/env python3
"""A file: link on a page from a server never becomes a request to that server.

Run 1 saves a page holding a canonical link to a local file: the saved page keeps the link as
written. The saved page is then put back in the form earlier versions wrote ("../file@/usr/...",
a local name), and an update run of the same command must ask the server only for addresses its
pages name (no "/file?..." request, as the update runs of earlier versions sent).
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

PAGES = {
    "/": b'<html><head><link rel="canonical" href="file:///usr/share/doc/x/index.html"></head>'
         b'<body><a href="a.html">a</a></body></html>',
    "/a.html": b"<html><body>a</body></html>",
}
OLD_FORM = b'href="../file@/usr/share/doc/x/index.html"'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log = []

    def do_GET(self):
        Handler.log.append(self.path)
        body = PAGES.get(self.path)
        if body is not None and self.headers.get("If-Modified-Since"):
            # Unchanged: the update run reads the saved copy's links.
            self.send_response(304)
            self.end_headers()
            return
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Last-Modified", "Sat, 12 Dec 2026 10:00:00 GMT")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tw-file-links-")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    problems = []
    try:
        home = os.path.join(work, "home")
        env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen",
                   ASAN_OPTIONS="detect_leaks=0")
        url = "http://127.0.0.1:%d/" % server.server_address[1]
        cmd = [program, "/donotshow", "/downloadsdelay=0",
               "/new=url=%s,caption=F,level=3,run=true" % url, "/close"]

        def run(label):
            r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=120)
            if r.returncode != 0:
                problems.append("%s: exit %d:\n%s" % (label, r.returncode,
                                                      r.stdout.decode("utf-8", "replace")[-2000:]))

        run("first run")
        saved = None
        for folder, _, files in os.walk(os.path.join(home, "Download")):
            for name in files:
                if name in ("default.htm", "index.html"):
                    saved = os.path.join(folder, name)
        if not saved:
            problems.append("first run: the start page was not saved")
        else:
            text = open(saved, "rb").read()
            if b'href="file:///usr/share/doc/x/index.html"' not in text:
                problems.append("first run: the file: link was rewritten: %r" % text)
            # The form earlier versions saved.
            with open(saved, "wb") as f:
                f.write(text.replace(b'href="file:///usr/share/doc/x/index.html"', OLD_FORM))
        mark = len(Handler.log)
        run("update run")
        asked = Handler.log[mark:]
        wrong = [p for p in asked if p not in PAGES]
        if wrong:
            problems.append("update run asked for addresses no page names: %s" % wrong)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    if not problems:
        print("no file: link became a request, in new copies and in copies of earlier versions")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
