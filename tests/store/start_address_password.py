#!/usr/bin/env python3
"""A start address typed with a user name and password ("http://user:pw@host/").

Two loopback servers: A asks for Basic credentials, B does not. The program downloads from
"http://alice:<pw>@A/" and "http://B/" as one project, then runs the same command again (an
update run, with the project loaded back from the project list). Checked:
- both runs send exactly the typed credentials to A, and none to B;
- the same project is run again (one project in the list);
- the project list keeps "URL=" with "alice@" and no password, the password held apart;
- the password (as typed, decoded, or inside the Basic value) is in no file and no file name
  under the home folder (the run's log file among them), and not in the program's output.

usage: start_address_password.py <tarnwell executable>
"""
import base64
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

USER = "alice"
# Typed with an escaped ':' and '@', and an unescaped ':' (the first ':' ends the user name).
TYPED = "Tw%3As3cr%40t:pw-9Zq"
EXPECTED_AUTH = "Basic " + base64.b64encode(("%s:%s" % (USER, TYPED)).encode()).decode()

PAGES = {
    "/": '<html><body><a href="two.html">two</a><img src="pic.png"></body></html>',
    "/two.html": '<html><body><a href="/">home</a></body></html>',
    "/pic.png": "PNG",
}


def make_handler(name, needs_auth, log):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            auth = self.headers.get("Authorization")
            log.append((name, self.path, auth))
            path = urllib.parse.urlsplit(self.path).path
            if needs_auth and auth != EXPECTED_AUTH:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="area"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = PAGES.get(path)
            if body is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", "image/png" if path.endswith(".png") else "text/html")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    return Handler


def secrets():
    """Every form of the password that must not be stored."""
    forms = {TYPED, urllib.parse.unquote(TYPED), EXPECTED_AUTH.split(" ")[1],
             base64.b64encode(("%s:%s" % (USER, urllib.parse.unquote(TYPED))).encode()).decode()}
    return [f.encode() for f in forms]


def find_secrets(home):
    found = []
    for folder, dirs, files in os.walk(home):
        for name in dirs + files:
            for s in secrets():
                if s in os.fsencode(name):
                    found.append("a file name holds the password: " + os.path.join(folder, name))
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            for s in secrets():
                if s in data:
                    found.append("%s holds %r" % (path, s))
    return found


def project_list(home):
    for folder, _, files in os.walk(home):
        for name in files:
            if name.lower() == "quelby.dat":
                with open(os.path.join(folder, name), "rb") as f:
                    return f.read().decode("latin-1")
    return None


def main():
    program = sys.argv[1]
    log = []
    servers = []
    for name, needs_auth in (("A", True), ("B", False)):
        s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(name, needs_auth, log))
        threading.Thread(target=s.serve_forever, daemon=True).start()
        servers.append(s)
    port_a = servers[0].server_address[1]
    port_b = servers[1].server_address[1]
    home = tempfile.mkdtemp(prefix="tw-start-psw-")
    problems = []
    try:
        env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
        url_a = "http://%s:%s@127.0.0.1:%d/" % (USER, TYPED, port_a)
        url_b = "http://127.0.0.1:%d/" % port_b
        log_file = os.path.join(home, "logs", "run.log")
        cmd = [program, "/donotshow", "/log=" + log_file,
               "/new=url=%s,url=%s,caption=Login,level=3,run=true" % (url_a, url_b), "/close"]
        for run in ("first run", "update run"):
            log.clear()
            done = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=120)
            out = done.stdout
            if done.returncode != 0:
                problems.append("%s ended with %d:\n%s" % (run, done.returncode,
                                                           out.decode("utf-8", "replace")[-3000:]))
            for s in secrets():
                if s in out:
                    problems.append("%s: the program's output holds the password" % run)
            got_a = [(p, a) for n, p, a in log if n == "A"]
            got_b = [(p, a) for n, p, a in log if n == "B"]
            if not any(p == "/" and a == EXPECTED_AUTH for p, a in got_a):
                problems.append("%s: A never got the typed credentials: %s" % (run, got_a))
            for p, a in got_a:
                if a != EXPECTED_AUTH:
                    problems.append("%s: A got %r for %s" % (run, a, p))
            if not any(p == "/" for p, _ in got_b):
                problems.append("%s: B was not asked: %s" % (run, got_b))
            for p, a in got_b:
                if a is not None:
                    problems.append("%s: B got credentials %r for %s" % (run, a, p))
            # The log file lies under the home folder too: its lines mask the password.
            if not os.path.isfile(log_file) or "127.0.0.1:%d" % port_a not in open(
                    log_file, encoding="latin-1").read():
                problems.append("%s: no log file with the site's lines" % run)
            problems.extend("%s: %s" % (run, f) for f in find_secrets(home))
            text = project_list(home)
            if text is None:
                problems.append("%s: no project list written" % run)
                continue
            if text.count("[Object]\r\nType=0") + text.count("[Object]\nType=0") != 1:
                problems.append("%s: the list holds other than one project:\n%s" % (run, text))
            if ("URL=http://%s@127.0.0.1:%d/" % (USER, port_a)) not in text:
                problems.append("%s: the list's URL line lacks the user name:\n%s" % (run, text))
            if "URLPsws=" not in text:
                problems.append("%s: the list does not hold the password apart" % run)
    finally:
        for s in servers:
            s.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
