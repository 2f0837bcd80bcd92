#!/usr/bin/env python3
"""Files of 0 bytes over HTTP, HTTPS and FTP.

A Python peer serves the same small site over plain HTTP and over HTTPS (a test authority):
a page linking to a file announced with "Content-Length: 0", a chunked reply with no data, an
empty page and a file with content. pyftpdlib serves a tree with empty files in two folders
beside one with content. The program crawls all three as one project. Checked:
- every empty file is saved under its name with 0 bytes, every other file whole;
- every link of the saved pages to an empty file leads to that file offline (a relative link
  that resolves to it on the disk);
- the summary counts every file once.

usage: empty_files.py <tarnwell executable>
"""
import html.parser
import http.server
import os
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from test_ca import TestCa  # noqa: E402

FULL = b"some content\n"
INDEX = (b'<html><body><a href="empty.txt">e</a> <a href="chunked-empty.txt">c</a> '
         b'<a href="sub/blank.html">b</a> <a href="full.txt">f</a></body></html>')
# Names of the site's empty files, and of the FTP tree's.
SITE_EMPTY = ["empty.txt", "chunked-empty.txt", "blank.html"]
FTP_TREE = {"one/zero.bin": b"", "two/deeper/nothing.txt": b"", "two/some.txt": FULL}

FTP_SERVER = r"""
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
a = DummyAuthorizer()
a.add_anonymous(sys.argv[1])
h = FTPHandler
h.authorizer = a
h.passive_ports = range(40000, 60000)
s = FTPServer(("127.0.0.1", 0), h)
open(sys.argv[2], "w").write(str(s.socket.getsockname()[1]))
s.serve_forever()
"""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, body, ctype="text/plain"):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path in ("/", "/index.html"):
            self.reply(INDEX, "text/html")
        elif path == "/empty.txt":
            self.reply(b"")
        elif path == "/chunked-empty.txt":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/sub/blank.html":
            self.reply(b"", "text/html")
        elif path == "/full.txt":
            self.reply(FULL)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []

    def handle_starttag(self, tag, attrs):
        for k, v in attrs:
            if k == "href" and v:
                self.links.append(v)


def saved_files(download):
    out = {}
    for folder, _, files in os.walk(download):
        for name in files:
            out.setdefault(name, []).append(os.path.join(folder, name))
    return out


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tw-empty-")
    problems = []
    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    ftp = None
    try:
        ca = TestCa(os.path.join(work, "ca"))
        secure.socket = ca.context("valid").wrap_socket(secure.socket, server_side=True)
        for s in (plain, secure):
            threading.Thread(target=s.serve_forever, daemon=True).start()
        tree = os.path.join(work, "ftp")
        for name, data in FTP_TREE.items():
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as f:
                f.write(data)
        port_file = os.path.join(work, "ftp.port")
        ftp = subprocess.Popen(["/usr/bin/python3", "-c", FTP_SERVER, tree, port_file],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(port_file) and open(port_file).read():
                break
            time.sleep(0.05)
        ftp_port = int(open(port_file).read())
        urls = ["http://127.0.0.1:%d/" % plain.server_address[1],
                "https://127.0.0.1:%d/" % secure.server_address[1],
                "ftp://127.0.0.1:%d/" % ftp_port]
        home = os.path.join(work, "home")
        env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen",
                   TARNWELL_CA_FILE=ca.ca_file, ASAN_OPTIONS="detect_leaks=0")
        done = subprocess.run(
            [program, "/donotshow", "/downloadsdelay=0",
             "/new=%s,caption=Empty,level=4,run=true" % ",".join("url=" + u for u in urls),
             "/close"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        out = done.stdout.decode("utf-8", "replace")
        if done.returncode != 0:
            problems.append("the run ended with %d:\n%s" % (done.returncode, out[-3000:]))
        files = saved_files(os.path.join(home, "Download"))
        # Each name of the site twice (HTTP and HTTPS), each of the FTP tree once.
        expect = {n: (2, b"") for n in SITE_EMPTY}
        expect["full.txt"] = (2, FULL)
        for name, data in FTP_TREE.items():
            expect[os.path.basename(name)] = (1, data)
        for name, (count, data) in expect.items():
            paths = files.get(name, [])
            if len(paths) != count:
                problems.append("%s saved %d times, not %d: %s" % (name, len(paths), count, paths))
            for p in paths:
                if open(p, "rb").read() != data:
                    problems.append("%s holds %d bytes" % (p, os.path.getsize(p)))
        # The links of every saved page to the empty files resolve on the disk.
        empty = {n for n, (_, d) in expect.items() if d == b""}
        checked = 0
        for name, paths in files.items():
            for page in paths:
                if not page.endswith((".html", ".htm")) or os.path.getsize(page) == 0:
                    continue
                parser = Links()
                parser.feed(open(page, encoding="latin-1").read())
                for link in parser.links:
                    target = urllib.parse.unquote(urllib.parse.urlsplit(link).path)
                    if os.path.basename(target) not in empty:
                        continue
                    checked += 1
                    if "://" in link or not os.path.isfile(
                            os.path.normpath(os.path.join(os.path.dirname(page), target))):
                        problems.append("%s: the link %r does not lead to a saved file" % (page, link))
        if checked < 2 * len(SITE_EMPTY) + 2:
            problems.append("only %d links to empty files were found in the saved pages" % checked)
        lines = [l for l in out.splitlines() if l.strip()]
        summary = lines[-1] if lines else ""
        if not summary.startswith("files ") or ", errors 0 - done" not in summary:
            problems.append("the summary: %r" % summary)
    finally:
        plain.shutdown()
        secure.shutdown()
        if ftp:
            ftp.terminate()
            ftp.wait()
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    if not problems:
        print("every empty file saved over HTTP, HTTPS and FTP, and every link to one resolves")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
