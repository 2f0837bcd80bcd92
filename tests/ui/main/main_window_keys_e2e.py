"""The main window of the real program over 10,000 projects in 200 folders, by keys alone.

The project list is written before the start: 200 folders of 50 projects each; the first
folder, "Keys", is expanded and holds two projects of a local web server that never finishes
its answers ("Zulu site" first, "Alpha site" second) before 48 others. On a virtual X server:

- the splash, the main window over the whole list, each tab of the start page (the
  Information tab with a project selected) and the About box are photographed;
- Home, Down select "Zulu site"; F10 and Tab reach the ribbon's Limits... button, which opens
  the project's Properties at Limits: the number of files is limited to 123 and Return keeps it;
  F5 starts it (the server receives its request); F6 stops it
  (the server sees the connection dropped); Ctrl+S saves the list, which shows the run
  ended (a last end at or after its last start) and the limit;
- Edit > Sort > By name orders the folder's projects by their names in the saved list;
- Edit > Copy URL puts the project's address on the clipboard (read with xclip);
- Exit (Ctrl+Q) ends with status 0.

usage: main_window_keys_e2e.py <tarnwell program>
"""
import http.server
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gui_e2e import Display, Program, first_start, set_dword  # noqa: E402

TITLE = "Brevlin Tarnwell"
FOLDERS = 200
# The ribbon's buttons before Limits... on its Properties tab, walked with Tab.
RIBBON_TABS_TO_LIMITS = 18
PER_FOLDER = 50
problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
        print("FAIL:", text, flush=True)
    return cond


class HoldingServer(http.server.ThreadingHTTPServer):
    """Answers every request with a header and then nothing more, until the client goes away;
    it notes the paths asked for and when each connection was dropped."""
    daemon_threads = True

    def __init__(self):
        self.requests = []
        self.dropped = {}
        super().__init__(("127.0.0.1", 0), HoldingHandler)


class HoldingHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", "100000")
        self.end_headers()
        self.wfile.write(b"<html><body>")
        self.wfile.flush()
        self.connection.settimeout(0.2)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            try:
                if self.connection.recv(1) == b"":
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        self.server.dropped[self.path] = time.monotonic()

    def log_message(self, *args):
        pass


def project_text(iid, caption, url):
    return ("[Object]\r\nType=0\r\nIID=%d\r\nCaption=%s\r\nURL=%s\r\nLev=1\r\n" % (iid, caption, url))


def write_list(path, base):
    """The project list: 200 folders of 50 projects; the first, "Keys", expanded."""
    out = ["Stream 1.2 File\r\nObjectsCount=%d\r\n" % FOLDERS]
    iid = 1
    for f in range(FOLDERS):
        name = "Keys" if f == 0 else "Folder %03d" % f
        out.append("[Object]\r\nType=1\r\nText=%s\r\nDir=\r\nExpanded=%s\r\nCount=%d\r\n"
                   % (name, "True" if f == 0 else "False", PER_FOLDER))
        for p in range(PER_FOLDER):
            if f == 0 and p == 0:
                out.append(project_text(iid, "Zulu site", base + "/zulu/"))
            elif f == 0 and p == 1:
                out.append(project_text(iid, "Alpha site", base + "/alpha/"))
            else:
                out.append(project_text(iid, "Site %03d-%02d" % (f, p), "http://site%d.example/p%d/" % (f, p)))
            iid += 1
    with open(path, "wb") as f:
        f.write("".join(out).encode())


def folder_blocks(listed, name):
    """The project blocks of the folder name in the saved list, in their order."""
    text = open(listed, "rb").read().decode("latin-1")
    parts = text.split("[Object]")
    for i, part in enumerate(parts):
        if re.search(r"^Type=1\r?$", part, re.M) and re.search(r"^Text=" + re.escape(name) + r"\r?$", part, re.M):
            count = int(re.search(r"^Count=(\d+)", part, re.M).group(1))
            return parts[i + 1:i + 1 + count]
    return []


def field(block, name):
    m = re.search(r"^" + name + r"=(.*?)\r?$", block, re.M)
    return m.group(1) if m else None


def byte_text_to_double(text):
    parts = [int(p) for p in (text or "").split(":") if p != ""]
    if len(parts) != 8:
        return 0.0
    return struct.unpack("<d", bytes(parts))[0]


def clipboard(d):
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=d.env(), capture_output=True,
                       timeout=10)
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None


def slow_keys(d, win, *names):
    """Keys one at a time, the first to the window, the rest to the menu it opens (which has
    the keyboard: the window is not given the focus again)."""
    d.key(win, names[0])
    for name in names[1:]:
        time.sleep(0.3)
        d._xdotool("key", "--clearmodifiers", name)


def wait_for(cond, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.1)
    return cond()


def photograph_splash(d, p):
    """A picture of the splash while the list loads: the first visible window of the program
    before the main window is there."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and p.running():
        if d.windows(TITLE):
            break
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(p.pid)], env=d.env(),
                             capture_output=True, text=True).stdout.split()
        if ids:
            d.screenshot("keys-splash")
            return True
        time.sleep(0.05)
    return False


def main(program):
    work = tempfile.mkdtemp(prefix="tw-main-keys-")
    home = os.path.join(work, "home")
    server = HoldingServer()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    zulu_url = base + "/zulu/"
    with Display() as d:
        code, out = first_start(program, home, d)
        check(code == 0, "first start: exit status %s\n%s" % (code, out))
        # Not the welcome page in the browser at start: the browser's first page makes the window
        # again under a new X window id, and the keys would go to the id found before.
        set_dword(home, "ShowWelcomePage", 0)
        listed = os.path.join(home, "data", "quelby.dat")
        write_list(listed, base)

        t0 = time.monotonic()
        p = Program(program, home, d)
        win = None
        try:
            check(photograph_splash(d, p), "no splash window was seen while the list loaded")
            win = d.find_window(TITLE, timeout=60)
            print("window over %d projects after %.1f s" % (FOLDERS * PER_FOLDER, time.monotonic() - t0))
            time.sleep(1.5)
            d.screenshot("keys-main-window")

            # Zulu site: the first project of the first folder.
            d.key(win, "Home", "Down")
            time.sleep(0.5)
            d.screenshot("keys-selected")

            # The start page's tabs, the Information tab about the selected project.
            d.key(win, "ctrl+shift+s")
            time.sleep(1.0)
            d.screenshot("keys-start-tasks")
            for tab in ("recent", "information", "help"):
                d.key(win, "ctrl+Tab")
                time.sleep(1.0)
                d.screenshot("keys-start-" + tab)
            d.key(win, "Escape")
            time.sleep(0.5)

            # Help > About.
            d.key(win, "alt+h", "a")
            about = d.find_window("About", timeout=15)
            time.sleep(1.0)
            d.screenshot("keys-about")
            d.key(about, "Escape")
            time.sleep(0.5)

            # The ribbon's Limits... button (F10 gives the ribbon the keys; Tab walks its buttons:
            # the File Filters group, the URL Filters group, then Content Filters... and Limits...
            # of Advanced Settings) opens the project's Properties at Limits, where the number of
            # files is limited to 123.
            slow_keys(d, win, "F10", *(["Tab"] * RIBBON_TABS_TO_LIMITS), "space")
            props = d.find_window("Project Properties", timeout=20)
            time.sleep(1.0)
            d.screenshot("keys-limits")
            slow_keys(d, props, "alt+f", "Tab", "ctrl+a", "1", "2", "3", "Return")
            wait_for(lambda: not d.windows("Project Properties"), 15)
            check(not d.windows("Project Properties"), "the Properties dialog stayed open after Return")

            # Start, then stop, the selected project.
            d.key(win, "F5")
            check(wait_for(lambda: "/zulu/" in server.requests, 30),
                  "F5: the server saw no request of the project (requests: %s)" % server.requests)
            time.sleep(0.5)
            d.screenshot("keys-running")
            d.key(win, "F6")
            check(wait_for(lambda: "/zulu/" in server.dropped, 30),
                  "F6: the project's transfer was not dropped")
            time.sleep(1.0)
            before = os.stat(listed).st_mtime_ns
            d.key(win, "ctrl+s")
            check(wait_for(lambda: os.stat(listed).st_mtime_ns != before, 20), "Ctrl+S did not write the list")
            time.sleep(0.5)
            blocks = folder_blocks(listed, "Keys")
            zulu = next((b for b in blocks if field(b, "Caption") == "Zulu site"), None)
            if check(zulu is not None, "the saved list has no Zulu site in Keys"):
                start = byte_text_to_double(field(zulu, "LastStart"))
                end = byte_text_to_double(field(zulu, "LastEnd"))
                check(start > 0 and end >= start,
                      "after F6 and Ctrl+S the run has not ended: start %r end %r" % (start, end))
                check(field(zulu, "LimBNumber") == "True" and field(zulu, "LimNumber") == "123",
                      "the Limits page's number of files did not reach the list: %r %r"
                      % (field(zulu, "LimBNumber"), field(zulu, "LimNumber")))
            d.screenshot("keys-stopped")

            # Edit > Sort > By name. The Edit menu underlines some letters twice (and hidden items
            # take part in a letter's turns): the arrows walk up from its end instead.
            slow_keys(d, win, "alt+e", *(["Up"] * 7), "Right", "Return")
            time.sleep(1.0)
            # Edit > Copy URL.
            slow_keys(d, win, "alt+e", *(["Up"] * 4), "Return")
            time.sleep(1.0)
            got = clipboard(d)
            check(got is not None and got.strip() == zulu_url,
                  "Copy URL: the clipboard holds %r, not %r" % (got, zulu_url))
            d.screenshot("keys-sorted")
            d.key(win, "ctrl+q")
            code = p.wait(90)
            check(code == 0, "exit status %s\n%s" % (code, p.output()[-3000:]))
        except Exception:
            d.screenshot("keys-failed")
            raise
        finally:
            if p.running() and win:
                for _ in range(3):
                    d._xdotool("key", "Escape", check=False)
                d.key(win, "ctrl+q")
                try:
                    p.wait(30)
                except Exception:
                    pass
            p.kill()
            server.shutdown()

    blocks = folder_blocks(listed, "Keys")
    captions = [field(b, "Caption") for b in blocks]
    check(len(captions) == PER_FOLDER, "the folder Keys holds %d projects after the exit" % len(captions))
    check(captions == sorted(captions, key=lambda c: (c or "").lower()),
          "By name did not sort the folder: %s" % captions[:5])
    check(captions[:1] == ["Alpha site"], "Alpha site is not first after sorting: %s" % captions[:3])
    total = open(listed, "rb").read().count(b"Type=0")
    check(total == FOLDERS * PER_FOLDER, "the saved list holds %d projects" % total)
    if not problems:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
