#!/usr/bin/env python3
"""A page found first by a longer path keeps the levels of its shortest path.

The start page links to a slow page A and a fast page B. A links to the page P; B reaches P
one link further, through X. With three levels, P is two links from the start (through A) and
its own link to F fits; but B and X answer first, so P is found first three links deep, where
F would be one level too many. The crawl must save F all the same (as when the pages answer in
the other order), and each page once or by date: the copy does not depend on which server
answered first.

usage: link_levels.py <tarnwell executable>
"""
import http.server
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

PAGES = {
    "/index.html": '<a href="/b.html">b</a> <a href="/a.html">a</a>',
    "/a.html": '<a href="/p.html">p</a>',
    "/b.html": '<a href="/x.html">x</a>',
    "/x.html": '<a href="/p.html">p</a>',
    "/p.html": '<a href="/f.html">f</a>',
    "/f.html": 'the end',
}
SLOW = {"/a.html": 2.0}
STAMP = "Tue, 14 Nov 2023 22:13:20 GMT"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log = []
    lock = threading.Lock()

    def do_GET(self):
        with Handler.lock:
            Handler.log.append((self.path, self.headers.get("If-Modified-Since")))
        time.sleep(SLOW.get(self.path, 0))
        if self.headers.get("If-Modified-Since") == STAMP and self.path in PAGES:
            self.send_response(304)
            self.send_header("Last-Modified", STAMP)
            self.end_headers()
            return
        text = PAGES.get(self.path)
        body = ("<html><body>%s</body></html>" % text).encode() if text is not None else b""
        self.send_response(200 if text is not None else 404)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", STAMP)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    program = os.path.abspath(sys.argv[1])
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="tw-link-levels-")
    host = os.path.join(home, "Download", "127.0.0.1_3A%d" % port)
    problems = []
    try:
        env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        cmd = [program, "/donotshow", "/downloadsdelay=0", "/channels=4",
               "/new=url=http://127.0.0.1:%d/index.html,caption=Levels,level=3,run=true" % port,
               "/close"]
        proc = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=120)
        if proc.returncode != 0:
            problems.append("the run ended with %d: %s" % (
                proc.returncode, proc.stderr.decode(errors="replace")[-1500:]))
        saved = sorted(n for n in os.listdir(host) if n.endswith(".html")) if os.path.isdir(
            host) else []
        expected = sorted(p[1:] for p in PAGES)
        if saved != expected:
            problems.append("saved %s, expected %s" % (saved, expected))
        whole = {}
        for path, ims in Handler.log:
            if ims is None:
                whole[path] = whole.get(path, 0) + 1
        again = sorted(p for p, n in whole.items() if n > 1)
        if again:
            problems.append("fetched whole more than once: %s" % again)
        print("requests:", Handler.log)
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    print("PASS" if not problems else "FAIL")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
