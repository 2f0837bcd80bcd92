#!/usr/bin/env python3
"""A form login whose session lives in a cookie, over plain HTTP and over HTTPS.

Server A (127.0.0.1) serves a login form; a POST with the right user and password is answered
with 302 to the members' area and "Set-Cookie: session=<token>" (a session cookie); every page of
the area answers 403 without that cookie. Server B (127.0.0.2, another host) is the project's
second starting address: it sets a cookie of its own and links to a second page of its own and
back to A's login page. The program crawls both as one project with "pswMethod=4" and the project's
"User" and "Psw", once with A over HTTP and once over HTTPS (a test authority, given by
TARNWELL_CA_FILE). Checked for each:
- the members' pages are saved (every request for them carried the session cookie);
- A's cookie went only to A, and B's only to B (and B got its own back);
- neither the password nor the session token is in any file or file name under the home
  folder (the run's log file among them), nor in the program's output; the log names the
  cookies with their values masked.

usage: login_session.py <tarnwell executable>
"""
import http.server
import os
import secrets
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from test_ca import TestCa  # noqa: E402

USER = "alice"
PASSWORD = "Pw-7Qx!secret"
B_COOKIE = "bside=Bv4lue9"

LOGIN_PAGE = (b'<html><body><form method="post" action="/login">'
              b'<input type="text" name="user"><input type="password" name="pass">'
              b'<input type="submit" value="Log in"></form></body></html>')


def members_page(name, links):
    return ('<html><body>MEMBERS-%s %s</body></html>' % (
        name, " ".join('<a href="%s">%s</a>' % (l, l) for l in links))).encode()


class A(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    token = None
    log = None

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        cookie = self.headers.get("Cookie")
        path = urllib.parse.urlsplit(self.path).path
        A.log.append(("A", "GET", path, cookie))
        if path == "/":
            return self.send(200, LOGIN_PAGE)
        if path.startswith("/members/"):
            if cookie != "session=" + A.token:
                return self.send(403, b"<html><body>forbidden</body></html>")
            pages = {"/members/": members_page("INDEX", ["page1.html", "page2.html"]),
                     "/members/page1.html": members_page("ONE", ["page2.html"]),
                     "/members/page2.html": members_page("TWO", ["page3.html"]),
                     "/members/page3.html": members_page("THREE", [])}
            if path in pages:
                return self.send(200, pages[path])
        self.send(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = urllib.parse.parse_qs(self.rfile.read(length).decode())
        A.log.append(("A", "POST", self.path, self.headers.get("Cookie")))
        if body.get("user") == [USER] and body.get("pass") == [PASSWORD]:
            return self.send(302, b"", [("Location", "/members/"),
                                        ("Set-Cookie", "session=%s; Path=/; HttpOnly" % A.token)])
        self.send(403, b"<html><body>wrong</body></html>")

    def log_message(self, *args):
        pass


def make_b(a_base):
    class B(A):
        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            A.log.append(("B", "GET", path, self.headers.get("Cookie")))
            if path == "/public.html":
                return self.send(200, ('<html><body>PUBLIC-B <a href="second.html">2</a> '
                                       '<a href="%s/">A</a></body></html>'
                                       % a_base).encode(), [("Set-Cookie", B_COOKIE + "; Path=/")])
            if path == "/second.html":
                return self.send(200, b"<html><body>SECOND-B</body></html>")
            self.send(404)

        def do_POST(self):
            self.send(405)
    return B


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def find_text(home, needles):
    found = []
    for folder, dirs, files in os.walk(home):
        for name in dirs + files:
            for n in needles:
                if n in os.fsencode(name):
                    found.append("a file name holds %r: %s" % (n, os.path.join(folder, name)))
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            for n in needles:
                if n in data:
                    found.append("%s holds %r" % (path, n))
    return found


def saved_markers(home):
    markers = set()
    for folder, _, files in os.walk(os.path.join(home, "Download")):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            for m in (b"MEMBERS-INDEX", b"MEMBERS-ONE", b"MEMBERS-TWO", b"MEMBERS-THREE",
                      b"PUBLIC-B", b"SECOND-B"):
                if m in data:
                    markers.add(m.decode())
    return markers


def run(program, scheme, ca, work):
    problems = []
    A.token = secrets.token_hex(16)
    A.log = []
    a = Server(("127.0.0.1", 0), A)
    if scheme == "https":
        a.socket = ca.context("valid").wrap_socket(a.socket, server_side=True)
    a_base = "%s://127.0.0.1:%d" % (scheme, a.server_address[1])
    b = Server(("127.0.0.2", 0), make_b(a_base))
    b_base = "http://127.0.0.2:%d" % b.server_address[1]
    for s in (a, b):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    home = os.path.join(work, scheme)
    os.makedirs(home)
    try:
        project = os.path.join(work, scheme + ".txt")
        with open(project, "wb") as f:
            # The starting addresses as one value: a line break is stored as the bytes 2 and 1.
            f.write(("Stream 1.2 File\r\nObjectsCount=1\r\n[Object]\r\nType=0\r\nIID=1\r\n"
                     "Caption=Login %s\r\nURL=%s/\x02\x01%s/public.html\r\nLev=3\r\n"
                     "pswMethod=4\r\nUser=%s\r\nPsw=%s\r\n"
                     % (scheme, a_base, b_base, USER, PASSWORD)).encode())
        log_file = os.path.join(home, "logs", "run.log")
        env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen",
                   TARNWELL_CA_FILE=ca.ca_file, ASAN_OPTIONS="detect_leaks=0")
        done = subprocess.run([program, "/donotshow", "/downloadsdelay=0", "/log=" + log_file,
                               "/new=textfile=%s,run=true" % project, "/close"],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=120)
        out = done.stdout
        if done.returncode != 0:
            problems.append("the run ended with %d:\n%s" % (done.returncode,
                                                             out.decode("utf-8", "replace")[-3000:]))
        missing = {"MEMBERS-INDEX", "MEMBERS-ONE", "MEMBERS-TWO", "MEMBERS-THREE", "PUBLIC-B",
                   "SECOND-B"} - saved_markers(home)
        if missing:
            problems.append("not saved: %s; requests: %s" % (sorted(missing), A.log))
        posts = [e for e in A.log if e[1] == "POST"]
        if len(posts) != 1:
            problems.append("%d login requests: %s" % (len(posts), A.log))
        for who, method, path, cookie in A.log:
            if who == "A" and path.startswith("/members/") and cookie != "session=" + A.token:
                problems.append("A got %r for %s" % (cookie, path))
            if who == "A" and cookie and "bside" in cookie:
                problems.append("B's cookie went to A: %r" % cookie)
            if who == "B" and cookie and "session" in cookie:
                problems.append("A's cookie went to B: %r" % cookie)
        if not any(w == "B" and p == "/second.html" and c == B_COOKIE for w, _, p, c in A.log):
            problems.append("B did not get its own cookie back: %s" % A.log)
        needles = [PASSWORD.encode(), A.token.encode(),
                   urllib.parse.quote_plus(PASSWORD).encode()]
        for n in needles:
            if n in out:
                problems.append("the program's output holds %r" % n)
        problems.extend(find_text(home, needles))
        log = open(log_file, encoding="latin-1").read() if os.path.isfile(log_file) else ""
        if "session=********" not in log:
            problems.append("the log does not name the masked session cookie")
    finally:
        a.shutdown()
        b.shutdown()
    return ["%s: %s" % (scheme, p) for p in problems]


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tw-login-")
    problems = []
    try:
        ca = TestCa(os.path.join(work, "ca"))
        for scheme in ("http", "https"):
            problems += run(program, scheme, ca, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    if not problems:
        print("the session held over http and https; no secret in any file or output")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
