#!/usr/bin/env python3
"""kill -9 at random moments of a crawl and of update runs leaves a sound download folder.

A site of pages and binary files (up to a few hundred KiB, sent in pieces) is served on
loopback with a fixed Last-Modified date; If-Modified-Since is answered with 304. The same
command is started again and again and killed with SIGKILL after a random time: first while the
site is being crawled, then (after one run that ends by itself) while it is being updated.
After every kill:
- no file under a final name is cut: every saved binary equals what the site sent, every saved
  page (and ".primary" copy) holds its page's last words;
- every file a description record marks as downloaded (the site's date in the record) is
  there, whole;
- the next run asks for every file recorded before it only by date: none is fetched whole
  again.
The run that ends by itself saves every file of the site, and after the last run no temporary
of a killed write is left in the download folder.

usage: kill_runs.py <tarnwell executable> [kills, default 20]
The environment variable KILL_RUNS_SEED repeats a sequence of kill times.
"""
import email.utils
import http.server
import os
import random
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

STAMP = email.utils.formatdate(1700000000, usegmt=True)
PAGES = 60
FOLDERS = 4
PIECE = 16384


def page_path(i):
    return "/d%d/p%d.html" % (i % FOLDERS, i)


def file_path(i):
    return "/d%d/f%d.bin" % (i % FOLDERS, i)


def file_body(i):
    """A binary of 16 KiB to about 600 KiB whose every piece differs from the others."""
    size = PIECE * (1 + (i * 7) % 37) + i
    head = ("FILE-%d-" % i).encode()
    return (head + bytes(range(256)) * (size // 256 + 1))[:size]


def page_body(i):
    near = [j for j in (i + 1, i + 2, 2 * i + 1) if j < PAGES]
    links = "".join('<a href="%s">n</a>' % page_path(j) for j in near)
    return ('<html><body>%s<a href="%s">f</a><p>end-of-p%d</p></body></html>' % (
        links, file_path(i), i)).encode()


SITE = {"/index.html": b'<html><body>%s<p>end-of-index</p></body></html>' % "".join(
    '<a href="%s">p</a>' % page_path(i) for i in range(0, PAGES, 5)).encode()}
for _i in range(PAGES):
    SITE[page_path(_i)] = page_body(_i)
    SITE[file_path(_i)] = file_body(_i)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log = []  # (path, If-Modified-Since, status)
    lock = threading.Lock()

    def do_GET(self):
        ims = self.headers.get("If-Modified-Since")
        body = SITE.get(self.path)
        status = 404 if body is None else 304 if ims == STAMP else 200
        with Handler.lock:
            Handler.log.append((self.path, ims, status))
        self.send_response(status)
        if status == 304:
            self.send_header("Last-Modified", STAMP)
            self.end_headers()
            return
        body = body or b""
        self.send_header("Content-Type", "text/html" if self.path.endswith(".html")
                         else "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", STAMP)
        self.end_headers()
        try:
            for at in range(0, len(body), PIECE):
                self.wfile.write(body[at:at + PIECE])
                self.wfile.flush()
                if len(body) > PIECE:
                    time.sleep(0.002)
        except OSError:
            pass  # the program was killed

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a connection cut by the kill


def is_temporary(name):
    return name.startswith(".~tw")


def site_path_of(host, folder, name):
    return "/" + os.path.relpath(os.path.join(folder, name), host).replace(os.sep, "/")


def whole(site_path, data):
    """True when data is what the site sent for site_path (a page: its last words at least)."""
    body = SITE.get(site_path)
    if body is None:
        return None
    if site_path.endswith(".html"):
        marker = body[body.rindex(b"<p>end-of"):]
        return marker in data and data.rstrip().endswith(b"</html>")
    return data == body


def check_store(host, label, problems):
    """Checks the saved copy; returns the site paths whose records say they are downloaded."""
    recorded = set()
    for folder, _, files in os.walk(host):
        for name in files:
            if name == "Descr.QB3" or is_temporary(name):
                continue
            base = name[:-len(".primary")] if name.endswith(".primary") else name
            path = site_path_of(host, folder, base)
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            ok = whole(path, data)
            if ok is False:
                problems.append("%s: %s is cut or wrong (%d bytes)" % (
                    label, site_path_of(host, folder, name), len(data)))
        for name, rec in description_records_with_dates(folder).items():
            path = site_path_of(host, folder, name)
            if rec != STAMP or path not in SITE:
                continue
            recorded.add(path)
            full = os.path.join(folder, name)
            if not os.path.isfile(full):
                problems.append("%s: %s has a finished record but no file" % (label, path))
    return recorded


def description_records_with_dates(folder):
    """The records of a folder's description file by name: the date text each keeps.

    The layout is read here on its own: per record a little-endian header (total length, name
    length, data length), the name, the data and a 76-byte fixed block whose date text (a
    length byte and 30 bytes) starts at offset 4."""
    path = os.path.join(folder, "Descr.QB3")
    out = {}
    if not os.path.exists(path):
        return out
    data = open(path, "rb").read()
    pos = 0
    while pos + 12 <= len(data):
        total = int.from_bytes(data[pos:pos + 4], "little", signed=True)
        nlen = int.from_bytes(data[pos + 4:pos + 8], "little", signed=True)
        dlen = int.from_bytes(data[pos + 8:pos + 12], "little")
        if nlen < 0 or total < nlen + dlen + 88 or pos + total > len(data):
            break
        name = data[pos + 12:pos + 12 + nlen].decode("latin-1")
        fixed = pos + 12 + nlen + dlen
        out.setdefault(name, data[fixed + 5:fixed + 5 + min(data[fixed + 4], 30)].decode("latin-1"))
        pos += total
    return out


def check_asked_by_date(recorded, requests, label, problems):
    for path, ims, status in requests:
        if path in recorded and status == 200:
            problems.append("%s: %s was recorded as downloaded but fetched whole again" % (
                label, path))


def start(program, home, port):
    env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    cmd = [program, "/donotshow", "/downloadsdelay=0", "/channels=6",
           "/new=url=http://127.0.0.1:%d/index.html,caption=Kill,level=20,run=true" % port,
           "/close"]
    return subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def main():
    program = os.path.abspath(sys.argv[1])
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    seed = int(os.environ.get("KILL_RUNS_SEED", str(int(time.time()))))
    rng = random.Random(seed)
    print("seed", seed)
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="tw-kill-runs-")
    host = os.path.join(home, "Download", "127.0.0.1_3A%d" % port)
    problems = []
    recorded = set()
    crawl_kills = kills // 2
    try:
        for n in range(kills + 1):
            ends_itself = n == crawl_kills
            label = "run %d (%s)" % (n + 1, "to its end" if ends_itself else
                                     "crawl, killed" if n < crawl_kills else "update, killed")
            with Handler.lock:
                Handler.log.clear()
            proc = start(program, home, port)
            if ends_itself:
                try:
                    _, err = proc.communicate(timeout=240)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    _, err = proc.communicate()
                if proc.returncode != 0:
                    problems.append("%s ended with %d: %s" % (label, proc.returncode,
                                                              err.decode(errors="replace")[-2000:]))
            else:
                # The kill falls at a random request of the run (and a random moment within
                # it): during the crawl while files are still being fetched whole, during the
                # update among the dated requests.
                kill_at = rng.randint(1, len(SITE))
                pause = rng.uniform(0.0, 0.05)
                deadline = time.monotonic() + 120
                while proc.poll() is None and time.monotonic() < deadline:
                    with Handler.lock:
                        if len(Handler.log) >= kill_at:
                            break
                    time.sleep(0.005)
                time.sleep(pause)
                if proc.poll() is None:
                    proc.send_signal(signal.SIGKILL)
                proc.communicate()
            with Handler.lock:
                requests = list(Handler.log)
            check_asked_by_date(recorded, requests, label, problems)
            recorded = check_store(host, label, problems)
            print("%s: %d requests, %d files recorded" % (label, len(requests), len(recorded)))
            if ends_itself:
                missing = sorted(p for p in SITE if p not in recorded)
                if missing:
                    problems.append("%s: not recorded as downloaded: %s" % (label, missing[:10]))
        # One more run to its end: what the kills left behind is tidied up.
        with Handler.lock:
            Handler.log.clear()
        proc = start(program, home, port)
        proc.communicate(timeout=240)
        with Handler.lock:
            requests = list(Handler.log)
        check_asked_by_date(recorded, requests, "last run", problems)
        check_store(host, "last run", problems)
        left = [os.path.join(f, n) for f, _, names in os.walk(host) for n in names
                if is_temporary(n)]
        # A temporary whose writer was killed is removed by a later run that writes in its
        # folder: after a run to its end none is left.
        if left:
            problems.append("last run: %d temporaries of killed writes are left: %s" % (
                len(left), left[:3]))
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    print("seed", seed, "PASS" if not problems else "FAIL")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
