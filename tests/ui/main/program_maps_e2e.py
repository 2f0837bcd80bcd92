"""The program without a window maps no window library nor any library it opens on first use,
and the window module carries no copy of the engine: a headless crawl of a slow local site is looked at through /proc/<pid>/maps while
it runs, and the module's defined symbols are listed with nm.

usage: program_maps_e2e.py <tarnwell program>
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# Libraries only the window may map.
WINDOW_ONLY = ("libQt6Widgets", "libQt6Gui", "libQt6WebEngine", "libtw_window", "libqscintilla",
               "libQt6Network", "libQt6DBus")
# Libraries opened on first use, which a crawl of plain HTTP pages never needs: the HTTPS
# transfer library, the ZIP library and the crypto library (the program digests by itself).
FIRST_USE_ONLY = ("libcurl", "libzip", "libcrypto", "libssl")
# Engine globals that must be defined once, by the program, never by the module.
ENGINE_SYMBOLS = ("tw::Engine()", "tw::RootFolders()", "tw::CurrentOptions()", "tw::UIStringTable()")


class SlowSite(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        time.sleep(0.2)
        if self.path == "/":
            body = "".join('<a href="/p%d.html">p%d</a>' % (i, i) for i in range(30)).encode()
        else:
            body = b"<html><body>page</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    program = sys.argv[1]
    problems = []
    module = os.path.join(os.path.dirname(os.path.abspath(program)), "libtw_window.so")
    nm = subprocess.run(["nm", "-D", "-C", "--defined-only", module], capture_output=True, text=True)
    if nm.returncode != 0:
        problems.append("nm failed on %s: %s" % (module, nm.stderr))
    for sym in ENGINE_SYMBOLS:
        if sym in nm.stdout:
            problems.append("the window module defines %s: the engine would exist twice" % sym)
    if "tw_window_main" not in nm.stdout:
        problems.append("the window module has no entry tw_window_main")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SlowSite)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="tw-maps-")
    try:
        env = dict(os.environ, TARNWELL_HOME=home, ASAN_OPTIONS="detect_leaks=0")
        url = "http://127.0.0.1:%d/" % server.server_address[1]
        proc = subprocess.Popen([program, "/donotshow", "/channels=2", "/downloadsdelay=0",
                                 "/new=url=%s,caption=Slow,level=2,run=true" % url, "/close"],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        maps = ""
        deadline = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < deadline:
            try:
                with open("/proc/%d/maps" % proc.pid) as f:
                    maps = f.read()
            except OSError:
                break
            if "libQt6Core" in maps:
                break
            time.sleep(0.05)
        time.sleep(1.0)  # well into the crawl
        try:
            with open("/proc/%d/maps" % proc.pid) as f:
                maps = f.read()
        except OSError:
            pass
        _, err = proc.communicate(timeout=120)
        if "libQt6Core" not in maps:
            problems.append("the crawl ended before its maps could be read")
        for lib in WINDOW_ONLY:
            if lib in maps:
                problems.append("a crawl without a window maps %s" % lib)
        for lib in FIRST_USE_ONLY:
            if lib in maps:
                problems.append("a crawl of plain HTTP pages maps %s" % lib)
        if proc.returncode != 0:
            problems.append("the crawl ended with %d:\n%s" % (proc.returncode, err.decode(errors="replace")))
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    for p in problems:
        print("FAIL:", p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
