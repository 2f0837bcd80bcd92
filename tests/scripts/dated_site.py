"""A small site on loopback for the crawl tests, and the frame of such a test.

Every page carries one Last-Modified date, and a request that sends that date back in
If-Modified-Since is answered 304, so a second run can be told to fetch by date. A test derives
its handler from DatedPages and says what a path holds (page_text) and how long it waits
(pause); every request is logged with the date it sent.
"""
import http.server
import os
import socketserver
import subprocess
import threading

STAMP = "Tue, 14 Nov 2023 22:13:20 GMT"


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def serve(handler, server_class=Server):
    """A server of `handler` on a port of the loopback address, answering on a thread of its
    own: (server, port). The caller shuts it down."""
    server = server_class(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1]


class DatedPages(http.server.BaseHTTPRequestHandler):
    """HTML pages of one date; a path without a page answers 404 with an empty body."""
    protocol_version = "HTTP/1.1"
    # (path, If-Modified-Since or None) of every request, in order; a handler class may have
    # its own list.
    log = []
    lock = threading.Lock()

    def page_text(self, path):
        """The text of the page's body element; None when there is no such page."""
        return None

    def pause(self, path):
        """Waits before the answer to a request for `path`."""

    def do_GET(self):
        cls = type(self)
        since = self.headers.get("If-Modified-Since")
        with cls.lock:
            cls.log.append((self.path, since))
        self.pause(self.path)
        text = self.page_text(self.path)
        if text is not None and since == STAMP:
            self.send_response(304)
            self.send_header("Last-Modified", STAMP)
            self.end_headers()
            return
        body = ("<html><body>%s</body></html>" % text).encode() if text is not None else b""
        self.send_response(200 if text is not None else 404)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", STAMP)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def run_environment(home):
    """The environment of a program run whose settings and downloads live in `home`."""
    env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    return env


def wait_for_end(proc, label, problems, timeout):
    """Waits up to `timeout` seconds for a program run to end, killing it past that (a problem
    of its own); (exit code, standard error as text)."""
    try:
        _, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
        problems.append("%s did not end" % label)
    return proc.returncode, err.decode(errors="replace")


def verdict(problems):
    """Prints each problem and PASS or FAIL; the exit code of the test."""
    for p in problems:
        print("PROBLEM:", p)
    print("PASS" if not problems else "FAIL")
    return 1 if problems else 0
