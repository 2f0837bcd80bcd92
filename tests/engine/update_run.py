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
import struct
import subprocess
import sys
import tempfile
import threading
import time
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

# A wider part of the site: many pages in a few folders, each linking to its neighbours, so
# that descriptions of one folder are written while pages of it are still being found. Every
# MOVED_EVERY-th page also links to its old address, which the server redirects to the page
# itself: the page is then asked for again while its own description may still be on its way.
WIDE_PAGES = int(os.environ.get("UPDATE_RUN_PAGES", "60"))
WIDE_FOLDERS = 6
MOVED_EVERY = 5


def wide_path(i):
    return "/wide/d%d/p%d.html" % (i % WIDE_FOLDERS, i)


def add_wide_pages():
    links = ['<a href="%s">w</a>' % wide_path(i) for i in range(min(WIDE_PAGES, 12))]
    kind, body = SITE["/sub/two.html"]
    SITE["/sub/two.html"] = (kind, body.replace("</body>", "".join(links) + "</body>"))
    for i in range(WIDE_PAGES):
        near = [wide_path(j) for j in (2 * i + 1, 2 * i + 2, i + 7) if j < WIDE_PAGES]
        if i % MOVED_EVERY == 0:
            near.append(old_path(i))
        SITE[wide_path(i)] = ("text/html", '<html><body>%s<img src="i%d.png"></body></html>' % (
            "".join('<a href="%s">n</a>' % n for n in near), i))
        SITE[wide_image(i)] = ("image/png", "PNG-%d" % i)


def old_path(i):
    """The old address of a wide page: answered with a permanent redirect to the page."""
    return "/old" + wide_path(i)


def wide_image(i):
    return "/wide/d%d/i%d.png" % (i % WIDE_FOLDERS, i)


add_wide_pages()


def not_modified_since(ims):
    """True when the date ims lies at or after the site's stamp (as a server compares it)."""
    try:
        when = email.utils.parsedate_to_datetime(ims)
    except (TypeError, ValueError):
        return False
    return when is not None and when.timestamp() >= 1700000000


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log = []
    delay = 0.0

    def do_GET(self):
        ims = self.headers.get("If-Modified-Since")
        Handler.log.append((self.path, ims))
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/old/"):
            self.send_response(301)
            self.send_header("Location", path[len("/old"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path not in SITE:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if Handler.delay:
            time.sleep(Handler.delay)
        if ims is not None and not_modified_since(ims):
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


def command(program, home, port, extra, paced=False):
    """The run's command line; unless paced, without the default pause between requests (which
    holds a run of this small site for about 15 s)."""
    env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
    url = "http://user:%s@127.0.0.1:%d/index.html" % (PASSWORD, port)
    if not paced:
        extra = ["/downloadsdelay=0"] + extra
    cmd = [program, "/donotshow"] + extra + [
        "/new=url=%s,caption=Update,level=12,run=true" % url, "/close"]
    return cmd, env


def run(program, home, port, extra):
    cmd, env = command(program, home, port, extra)
    done = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def saved_wide(home, prefix, ending):
    """The site paths of the saved wide files named <prefix><N><ending> under a d<M> folder."""
    found = set()
    for folder, _, files in os.walk(home):
        parent = os.path.basename(folder)
        for name in files:
            if name.startswith(prefix) and name.endswith(ending) and parent.startswith("d"):
                found.add("/wide/%s/%s" % (parent, name))
    return found


def saved_pages(home):
    """The site paths of the saved wide pages (p<N>.html)."""
    return saved_wide(home, "p", ".html")


def saved_images(home):
    """The site paths of the saved wide images (i<N>.png)."""
    return saved_wide(home, "i", ".png")


def drop_descriptions(home):
    """Deletes the description files of the wide folders, as a run ended hard can leave them."""
    dropped = 0
    for folder, _, files in os.walk(home):
        if os.path.basename(folder).startswith("d") and "Descr.QB3" in files:
            os.unlink(os.path.join(folder, "Descr.QB3"))
            dropped += 1
    return dropped


def description_records(folder):
    """The records of a folder's description file by lower-cased name: (type, no-".primary" mark).

    The layout is read here on its own: per record a little-endian header (total length, name
    length, data length), the name, the data and a 76-byte fixed block whose type text starts
    at offset 35 and whose last byte is the mark."""
    path = os.path.join(folder, "Descr.QB3")
    if not os.path.exists(path):
        return {}
    data = open(path, "rb").read()
    records, pos = {}, 0
    while pos + 12 <= len(data):
        total, nlen, dlen = struct.unpack_from("<iiI", data, pos)
        if total < nlen + dlen + 88 or pos + total > len(data):
            break
        name = data[pos + 12:pos + 12 + nlen].decode("latin-1").lower()
        fixed = pos + 12 + nlen + dlen
        kind = data[fixed + 36:fixed + 36 + min(data[fixed + 35], 34)].decode("latin-1")
        records.setdefault(name, (kind, data[fixed + 75]))
        pos += total
    return records


def check_descriptions(problems, home):
    """Every file the run saved has its description record once the program has ended, and
    every saved page carries the mark that its parse is done."""
    download = os.path.join(home, "Download")
    for folder, _, files in os.walk(download):
        records = description_records(folder)
        for name in files:
            if name == "Descr.QB3" or name.endswith(".primary"):
                continue
            path = os.path.relpath(os.path.join(folder, name), download)
            rec = records.get(name.lower())
            if rec is None:
                problems.append("first run left %s without a description record" % path)
            elif "html" in rec[0] and rec[1] != 1:
                problems.append("first run left page %s without its parsed mark" % path)


def check_resumed(problems, label, saved, requests):
    """Every page saved before the rerun must be asked for with a date, never fetched whole."""
    asked = {}
    for path, ims in requests:
        asked.setdefault(path, []).append(ims)
    for path in sorted(saved):
        dates = asked.get(path)
        if dates is None:
            problems.append("%s: %s was not asked for again" % (label, path))
        elif any(d is None for d in dates):
            problems.append("%s: saved page %s fetched whole again" % (label, path))


def lost_descriptions(program, port, problems):
    """A finished site whose description files are gone is still only asked for by date."""
    home = tempfile.mkdtemp(prefix="tw-update-descr-")
    try:
        Handler.log.clear()
        code, out = run(program, home, port, [])
        if code != 0:
            problems.append("lost descriptions: first run ended with %d:\n%s" % (code, out))
        # Images are stored whole by one rename, so their own date stands for the lost record;
        # pages the parser rewrote in place are fetched whole again.
        saved = saved_images(home)
        if len(saved) != WIDE_PAGES:
            problems.append("lost descriptions: %d of %d images saved" % (len(saved), WIDE_PAGES))
        if drop_descriptions(home) == 0:
            problems.append("lost descriptions: no description file found to drop")
        Handler.log.clear()
        code, out = run(program, home, port, [])
        if code != 0:
            problems.append("lost descriptions: rerun ended with %d:\n%s" % (code, out))
        check_resumed(problems, "lost descriptions", saved, list(Handler.log))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def killed_run(program, port, problems):
    """kill -9 in the middle of a crawl; the same command again fetches no saved page whole."""
    home = tempfile.mkdtemp(prefix="tw-update-kill-")
    try:
        Handler.log.clear()
        Handler.delay = 0.02
        # Paced as by default, so that the crawl is still going when a third of it is saved.
        cmd, env = command(program, home, port, [], paced=True)
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            if len(saved_pages(home)) >= WIDE_PAGES // 3:
                break
            time.sleep(0.05)
        if proc.poll() is None:
            proc.kill()
        proc.wait(timeout=30)
        Handler.delay = 0.0
        saved = saved_pages(home)
        saved_files_images = saved_images(home)
        if not saved or len(saved) == WIDE_PAGES:
            problems.append("kill: %d pages saved before the kill, expected a part" % len(saved))
        Handler.log.clear()
        code, out = run(program, home, port, [])
        if code != 0:
            problems.append("kill: rerun ended with %d:\n%s" % (code, out))
        # Files stored whole by one rename are never fetched whole again. A page the parser was
        # rewriting in place at the kill may be cut, so it may be fetched whole: noted only.
        check_resumed(problems, "kill", saved_files_images, list(Handler.log))
        pages = []
        check_resumed(pages, "kill", saved, list(Handler.log))
        for line in pages:
            print("NOTE:", line)
        missing = sorted(set(wide_path(i) for i in range(WIDE_PAGES)) - saved_pages(home))
        if missing:
            problems.append("kill: rerun left %d pages unsaved, e.g. %s" % (len(missing), missing[:3]))
    finally:
        Handler.delay = 0.0
        shutil.rmtree(home, ignore_errors=True)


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
        check_descriptions(problems, home)
        fetched = sorted({p for p, _ in first})
        expected = sorted(["/index.html", "/static/site.css?v=2", "/static/app.js?v=3",
                           "/static/bg.png", "/static/logo.png", "/static/deep.png",
                           "/sub/page.html?x=1&y=2", "/sub/two.html"] +
                          [wide_path(i) for i in range(WIDE_PAGES)] +
                          [wide_image(i) for i in range(WIDE_PAGES)] +
                          [old_path(i) for i in range(0, WIDE_PAGES, MOVED_EVERY)])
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
            if path.startswith("/old/"):
                continue  # a redirect: nothing of it is saved to date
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
        lost_descriptions(program, port, problems)
        killed_run(program, port, problems)
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    print("requests of the update run:", len(second) if "second" in dir() else 0)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
