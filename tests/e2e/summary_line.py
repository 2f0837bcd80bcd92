#!/usr/bin/env python3
"""The summary line is the last line of standard error, in every run.

A crawl of a small site (three pages, a picture) ends well under the second between two
progress lines. The program is run 20 times (four at a time, each with a home folder of its
own); every run must end with 0, and the last line it writes to standard error must be the
summary "files 4, queued 0, bytes <n>, errors 0 - done".

usage: summary_line.py <tarnwell executable>
"""
import concurrent.futures
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

RUNS = 20
AT_ONCE = 4
PAGES = {
    "/": b'<html><body><a href="a.html">a</a> <a href="b.html">b</a></body></html>',
    "/a.html": b'<html><body><img src="p.png"><a href="/">home</a></body></html>',
    "/b.html": b'<html><body><a href="a.html">a</a></body></html>',
    "/p.png": b"\x89PNG\r\n\x1a\n",
}
SUMMARY = re.compile(r"^files (\d+), queued 0, bytes (\d+), errors 0 - done$")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = PAGES.get(self.path.split("?")[0])
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "image/png" if self.path.endswith(".png") else "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def one_run(program, url, n):
    home = tempfile.mkdtemp(prefix="tw-summary-")
    try:
        env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen",
                   ASAN_OPTIONS="detect_leaks=0")
        done = subprocess.run(
            [program, "/donotshow", "/downloadsdelay=0",
             "/new=url=%s,caption=Run%d,level=3,run=true" % (url, n), "/close"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        err = done.stderr.decode("utf-8", "replace")
        lines = [l for l in err.splitlines() if l.strip()]
        last = lines[-1] if lines else ""
        m = SUMMARY.match(last)
        if done.returncode != 0:
            return "run %d ended with %d:\n%s" % (n, done.returncode, err[-2000:])
        if not m:
            return "run %d: the last line is not the summary: %r\n%s" % (n, last, err[-2000:])
        if m.group(1) != str(len(PAGES)):
            return "run %d: %s files in the summary, not %d" % (n, m.group(1), len(PAGES))
        return None
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    program = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/" % server.server_address[1]
    try:
        with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
            problems = [p for p in pool.map(lambda n: one_run(program, url, n), range(RUNS)) if p]
    finally:
        server.shutdown()
    for p in problems:
        print("PROBLEM:", p)
    if not problems:
        print("%d runs, each ended with the summary line" % RUNS)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
