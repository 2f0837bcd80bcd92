#!/usr/bin/env python3
"""Replies that break off are failures, never saved files; the next run fetches them again.

A raw socket server sends exact bytes, over plain HTTP and (two rows) over HTTPS with a test
authority. In the first run every start address breaks off or is refused (each
row of CUT, every time, and the server never resumes): the run must end in bounded time with
"errors N" for the N rows, the exit status of a run that saved no file, no file under any of
the rows' names, no receive file left in the temporary folder, and each address asked for a
bounded number of times although the options allow many retries. The second run is the same
command against a server that now sends each file whole: every row is asked for again and
saved whole (and a start address whose port refused every connection in the first run is
fetched once it listens); the rows of RESUME break off once more and are continued from where they stopped
(a Range request for the bytes that arrived).

usage: cut_replies.py <tarnwell executable>
"""
import gzip
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from test_ca import TestCa  # noqa: E402

def page(title, size):
    body = b"<html><head><title>" + title.encode() + b"</title></head><body>"
    while len(body) < size - 14:
        body += b"text of the page. "
    return body + b"</body></html>"


def chunk(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


# Each file as a whole.
WHOLE = {
    "/chunked-cut.html": page("chunked", 3000),
    "/length-cut.html": page("length", 3000),
    "/inside-chunk.bin": bytes(range(256)) * 40,
    "/gzip-cut.html": gzip.compress(page("gzip", 20000)),
    "/resume-length.bin": bytes((i * 7) % 251 for i in range(300000)),
    "/resume-chunked.html": page("resumed chunks", 120000),
    "/late.html": page("late", 1000),
    # The same breaks over HTTPS (the secure worker's way).
    "/tls-chunked-cut.html": page("secure chunked", 3000),
    "/tls-length-cut.html": page("secure length", 3000),
}


# The cut forms: the bytes sent before the close. Each looks whole to a reader of the bytes
# (a page ends with "</html>"), only the framing says it is not.
def cut_reply(path):
    body = WHOLE[path]
    path = path.replace("/tls-", "/")
    if path == "/chunked-cut.html":
        return (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
                + chunk(body))
    if path == "/length-cut.html":
        short = b"<html><body>cut</body></html>"
        return (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n"
                % len(body)) + short
    if path == "/inside-chunk.bin":
        return (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                b"Transfer-Encoding: chunked\r\n\r\n%x\r\n" % len(body)) + body[:1000]
    if path == "/gzip-cut.html":
        # Not asked for, and cut at the same length every time.
        return (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
                b"Content-Length: %d\r\n\r\n" % len(body)) + body[:len(body) // 2]
    if path == "/resume-length.bin":
        return (b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                b"Content-Length: %d\r\n\r\n" % len(body)) + body[:100000]
    if path == "/resume-chunked.html":
        return (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
                + chunk(body[:50000]))
    raise KeyError(path)


CUT = ["/chunked-cut.html", "/length-cut.html", "/inside-chunk.bin", "/gzip-cut.html"]
RESUME = ["/resume-length.bin", "/resume-chunked.html"]
ROWS = CUT + RESUME
SECURE = ["/tls-chunked-cut.html", "/tls-length-cut.html"]
# Requests for one address in the first run: three tries of the record, each with the
# client's first request, three resumes answered with the whole file again and a last one.
MAX_TRIES = 3 * 5
# Seconds the first run may take.
RUN_BOUND = 75


class Site:
    """phase "cut": every row breaks off every time, ranges ignored. phase "whole": the CUT
    rows come whole; the RESUME rows break off at the first request and honour a Range."""

    def __init__(self, tls=None):
        self.tls = tls
        self.phase = "cut"
        self.requests = []  # (phase, path, range header or "")
        self.sent = {}  # path -> body bytes sent in this phase
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept, args=(self.sock,), daemon=True).start()
        # A port that refuses connections until the second run.
        self.late = socket.socket()
        self.late.bind(("127.0.0.1", 0))
        self.late_port = self.late.getsockname()[1]

    def open_late(self):
        self.late.listen(16)
        threading.Thread(target=self.accept, args=(self.late,), daemon=True).start()

    def accept(self, sock):
        while True:
            try:
                c, _ = sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(c, sock), daemon=True).start()

    def serve(self, c, sock):
        try:
            c.settimeout(30)
            if self.tls:
                c = self.tls.wrap_socket(c, server_side=True)
            data = b""
            while b"\r\n\r\n" not in data and len(data) < 65536:
                d = c.recv(4096)
                if not d:
                    return
                data += d
            lines = data.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
            path = lines[0].split(" ")[1] if " " in lines[0] else "/"
            rng = ""
            for line in lines[1:]:
                if line.lower().startswith("range:"):
                    rng = line.split(":", 1)[1].strip()
            with self.lock:
                phase = self.phase
                self.requests.append((phase, path, rng))
            if path not in WHOLE or (path == "/late.html") != (sock is self.late):
                c.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            body = WHOLE[path]
            if phase == "cut" or (path in RESUME and not rng):
                out = cut_reply(path)
            elif rng:
                first = int(rng.split("=")[1].split("-")[0])
                rest = body[first:]
                if path.endswith(".html"):
                    out = (b"HTTP/1.1 206 Partial Content\r\nContent-Type: text/html\r\n"
                           b"Content-Range: bytes %d-%d/%d\r\nTransfer-Encoding: chunked\r\n\r\n"
                           % (first, len(body) - 1, len(body))) + chunk(rest) + b"0\r\n\r\n"
                else:
                    out = (b"HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
                           b"Content-Range: bytes %d-%d/%d\r\nContent-Length: %d\r\n\r\n"
                           % (first, len(body) - 1, len(body), len(rest))) + rest
            else:
                ctype = b"text/html" if path.endswith(".html") else b"application/octet-stream"
                extra = b"Content-Encoding: gzip\r\n" if path == "/gzip-cut.html" else b""
                out = (b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\n%sContent-Length: %d\r\n"
                       b"Connection: close\r\n\r\n" % (ctype, extra, len(body))) + body
            with self.lock:
                self.sent[path] = self.sent.get(path, 0) + len(out)
            c.sendall(out)
            time.sleep(0.05)
        except OSError:
            pass
        finally:
            c.close()

    def close(self):
        self.sock.close()
        self.late.close()


def saved(download):
    out = {}
    for folder, _, files in os.walk(download):
        for name in files:
            out.setdefault(name, []).append(os.path.join(folder, name))
    return out


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tw-cut-")
    problems = []
    site = Site()
    secure = None
    try:
        ca = TestCa(os.path.join(work, "ca"))
        secure = Site(ca.context("valid"))
        home = os.path.join(work, "home")
        tmp = os.path.join(work, "tmp")
        own_temp = os.path.join(home, "data", "Temp")
        umask = os.umask(0o022)
        os.umask(umask)
        os.makedirs(tmp)
        base = "http://127.0.0.1:%d" % site.port
        env = dict(os.environ, TARNWELL_HOME=home, TMPDIR=tmp, QT_QPA_PLATFORM="offscreen",
                   TARNWELL_CA_FILE=ca.ca_file,
                   ASAN_OPTIONS="detect_leaks=0")
        urls = ([base + p for p in ROWS] + ["http://127.0.0.1:%d/late.html" % site.late_port] +
                ["https://127.0.0.1:%d%s" % (secure.port, p) for p in SECURE])
        errors = len(ROWS) + 1 + len(SECURE)
        cmd = [program, "/donotshow", "/downloadsdelay=0",
               "/new=%s,caption=Cut,level=1,run=true" % ",".join("url=" + u for u in urls),
               "/close"]

        def run(label):
            started = time.monotonic()
            done = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=180)
            out = done.stdout.decode("utf-8", "replace")
            lines = [l for l in out.splitlines() if l.strip()]
            summary = lines[-1] if lines else ""
            print("%s: exit %d in %.1f s: %s" % (label, done.returncode, time.monotonic() - started,
                                                 summary))
            left = [n for n in os.listdir(tmp) if n.startswith("htt")]
            if left:
                problems.append("%s: receive files left in the temporary folder: %s" % (label, left))
            # Bodies are spooled in the data folder's own receive folder, owner-only.
            if os.path.isdir(own_temp):
                left = [n for n in os.listdir(own_temp) if n.startswith("htt")]
                if left:
                    problems.append("%s: receive files left in %s: %s" % (label, own_temp, left))
                mode = os.stat(own_temp).st_mode & 0o777
                if mode != 0o700:
                    problems.append("%s: the receive folder has mode %o" % (label, mode))
            return done.returncode, summary, out, time.monotonic() - started

        # The first run: everything breaks off.
        code, summary, out, took = run("cut run")
        # A hang bound, far above the usual 10 s: with the options' 99 retries a refused address
        # alone took over 100 s.
        if took > RUN_BOUND:
            problems.append("cut run: took %.0f s, more than %d s" % (took, RUN_BOUND))
        if code != 8:
            problems.append("cut run: exit %d, not 8 (saved no file):\n%s" % (code, out[-3000:]))
        # The error count may name the last failure: "errors 7 (broken reply: <url>) - done".
        if not re.search(r", errors %d( \(.*\))? - " % errors, summary):
            problems.append("cut run: the summary does not count %d errors: %r" % (errors, summary))
        files = saved(os.path.join(home, "Download"))
        for path in ROWS + SECURE:
            name = path.rsplit("/", 1)[1]
            for p in files.get(name, []):
                problems.append("cut run: %s saved as %s (%d bytes)" % (path, p, os.path.getsize(p)))
        for path in ROWS:
            asked = len([p for ph, p, _ in site.requests if ph == "cut" and p == path])
            # A few tries of the record, each continued or restarted a few times by the client:
            # bounded although the options' retries are many.
            if not 1 <= asked <= MAX_TRIES:
                problems.append("cut run: %s asked for %d times" % (path, asked))

        # The second run: the same command; the server now sends the files.
        for s in (site, secure):
            with s.lock:
                s.phase = "whole"
                s.sent = {}
        site.open_late()
        # A receive file a killed run left behind goes when the next run takes the data folder.
        os.makedirs(own_temp, mode=0o700, exist_ok=True)
        with open(os.path.join(own_temp, "htt0BEEF.tmp"), "wb") as f:
            f.write(b"private page of a killed run")
        code, summary, out, _ = run("whole run")
        if code != 0 or ", errors 0 - " not in summary:
            problems.append("whole run: exit %d, summary %r:\n%s" % (code, summary, out[-3000:]))
        files = saved(os.path.join(home, "Download"))
        for path in ROWS + ["/late.html"] + SECURE:
            name = path.rsplit("/", 1)[1]
            paths = files.get(name, [])
            if len(paths) != 1:
                problems.append("whole run: %s saved %d times: %s" % (path, len(paths), paths))
                continue
            want = WHOLE[path]
            if path == "/gzip-cut.html":
                want = gzip.decompress(want)  # kept decoded, readable offline
            got = open(paths[0], "rb").read()
            # Bodies spooled owner-only are kept with the mode of any new file of the copy.
            mode = os.stat(paths[0]).st_mode & 0o777
            if mode != 0o666 & ~umask:
                problems.append("whole run: %s has mode %o" % (path, mode))
            if got != want:
                problems.append("whole run: %s holds %d bytes, not the %d sent" %
                                (path, len(got), len(want)))
        again = [(p, r) for ph, p, r in site.requests if ph == "whole"]
        again_secure = [p for ph, p, _ in secure.requests if ph == "whole"]
        for path in SECURE:
            if path not in again_secure:
                problems.append("whole run: %s not asked for again" % path)
        for path in CUT:
            if path not in [p for p, _ in again]:
                problems.append("whole run: %s not asked for again" % path)
        for path in RESUME:
            ranges = [r for p, r in again if p == path and r]
            cut_at = 100000 if path == "/resume-length.bin" else 50000
            if ranges != ["bytes=%d-" % cut_at]:
                problems.append("whole run: %s was continued with %r, not from byte %d" %
                                (path, ranges, cut_at))
            if site.sent.get(path, 0) > len(WHOLE[path]) + 4096:
                problems.append("whole run: %s took %d bytes for a file of %d" %
                                (path, site.sent[path], len(WHOLE[path])))
    finally:
        site.close()
        if secure:
            secure.close()
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    if not problems:
        print("every cut reply failed and counted; the next run fetched each whole or continued it")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
