"""The picture of a project's first page, made by the real program on a virtual X server.

A project downloads a one-page site from python3's http.server on loopback; its first page,
saved as HTML, asks for the screenshot: the helper beside the program pictures the page, and
the store puts "<IID>.png" into the project's download folder. The picture must decode at the
helper's size and show the page's colours. The start page's Information tab then shows it
(photographed).

usage: screenshot_e2e.py <tarnwell program>
"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gui_e2e import Display, Program, first_start, set_dword  # noqa: E402

TITLE = "Brevlin Tarnwell"
PAGE = ("<html><body style=\"margin:0;background:#2060c0\">"
        "<div style=\"width:300px;height:200px;background:#e03020\"></div></body></html>")
problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
    return cond


def serve(folder):
    """python3's http.server on a free loopback port; returns the process and its port."""
    proc = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                             "--directory", folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline().decode("ascii", "replace")
    found = re.search(r"port (\d+)", line)
    if not found:
        proc.kill()
        raise RuntimeError("http.server said: %r" % line)
    return proc, int(found.group(1))


def pixel(png_path, x, y):
    """The colour of one pixel as "#rrggbb", read by ImageMagick."""
    out = subprocess.run(["convert", png_path, "-format", "%%[hex:p{%d,%d}]" % (x, y), "info:"],
                         capture_output=True, text=True, check=True).stdout.strip()
    return "#" + out[:6].lower()


def size_of(png_path):
    out = subprocess.run(["identify", "-format", "%w %h", png_path], capture_output=True, text=True,
                         check=True).stdout.split()
    return int(out[0]), int(out[1])


def main(program):
    work = tempfile.mkdtemp(prefix="tw-screenshot-")
    site = os.path.join(work, "site")
    os.makedirs(site)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write(PAGE)
    server, port = serve(site)
    home = os.path.join(work, "home")
    # Chromium in the helper runs as root in the test containers, without a GPU.
    env = dict(os.environ, QTWEBENGINE_DISABLE_SANDBOX="1",
               QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu")
    try:
        with Display() as d:
            code, out = first_start(program, home, d)
            check(code == 0, "first start: exit status %s\n%s" % (code, out))
            # The browser's welcome page would take the keyboard from the window.
            set_dword(home, "ShowWelcomePage", 0)
            url = "http://127.0.0.1:%d/index.html" % port
            p = Program(program, home, d, ["/new=url=%s,caption=Pictured,level=0,run=true" % url], env=env)
            try:
                win = d.find_window(TITLE)
                download = os.path.join(home, "Download")
                shot = None
                deadline = time.monotonic() + 180
                while time.monotonic() < deadline and shot is None:
                    for folder, _, files in os.walk(download):
                        for name in files:
                            if re.fullmatch(r"\d+\.png", name):
                                shot = os.path.join(folder, name)
                    time.sleep(0.5)
                if check(shot is not None, "no picture in %s\n%s" % (download, p.output())):
                    check(size_of(shot) == (1024, 768), "picture size %s" % (size_of(shot),))
                    check(pixel(shot, 100, 100) == "#e03020", "the red box is %s" % pixel(shot, 100, 100))
                    check(pixel(shot, 800, 600) == "#2060c0", "the page is %s" % pixel(shot, 800, 600))
                    # Nothing but the page, its picture and the contents page in the folder.
                    left = [n for _, _, files in os.walk(download) for n in files
                            if n.startswith(".~tw") or n.endswith(".tmp")]
                    check(not left, "temporaries left: %s" % left)
                # The start page's Information tab of the selected project shows the picture.
                d.key(win, "ctrl+shift+s")
                time.sleep(1)
                for _ in range(2):
                    d.key(win, "ctrl+Tab")
                    time.sleep(0.7)
                d.screenshot("screenshot-start-page-information")
                d.key(win, "ctrl+q")
                try:
                    code = p.wait(60)
                except subprocess.TimeoutExpired:
                    code = "still running after Ctrl+Q"
                check(code == 0, "exit status %s\n%s" % (code, p.output()))
            finally:
                p.kill()
    finally:
        server.kill()
        server.wait()
    for problem in problems:
        print("FAIL:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
