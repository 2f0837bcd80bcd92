"""A page handed to the real program through its local web server, as a browser extension does.

Headless Chromium opens the program's start page on "localhost", takes the server's token from
it and posts a page (URL, title, Base64 HTML) to "/addpage". The "Add page" window appears on
the virtual X server; Alt+S saves: the project is made in the first folder, the page is stored
beneath the project's own folder with its description record, and Chromium then reads the
stored page from the server's store host with the same text. After Exit the project list holds
the project with the page's address and title.

usage: add_page_e2e.py <tarnwell program>
"""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from gui_e2e import Display, Program, first_start, set_dword  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from free_port import free_port  # noqa: E402

TITLE = "Brevlin Tarnwell"
# Nothing listens on port 9: the project's own start fetches nothing over the stored page.
PAGE_URL = "http://127.0.0.1:9/added/page.html"
PAGE_TITLE = "Sent from the browser"
MARKER = "Seventeen quiet lanterns over Tarnwell harbour"
HTML = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
        "<body><h1>Harbour</h1><p>%s</p></body></html>" % (PAGE_TITLE, MARKER))
problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
    return cond


def browser(*args):
    for tool in ("node", "/usr/bin/chromium"):
        if shutil.which(tool) is None:
            raise RuntimeError("missing program: " + tool)
    r = subprocess.run(["node", os.path.join(HERE, "add_page_browser.js")] + list(args),
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("chromium: " + r.stderr[-2000:])
    return json.loads(r.stdout.strip().splitlines()[-1])


def wait_for(pred, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.2)
    return pred()


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def stored_page(download):
    """(IID folder, path of the stored page) once the page is on disk, else None."""
    for d, _, names in os.walk(download):
        if "page.html" in names:
            p = os.path.join(d, "page.html")
            with open(p, "rb") as f:
                if MARKER.encode() in f.read():
                    return os.path.relpath(p, download).split(os.sep)[0], p
    return None


def main(program):
    work = tempfile.mkdtemp(prefix="tw-add-page-")
    home = os.path.join(work, "home")
    port = free_port()
    body_file = os.path.join(work, "body.txt")
    with open(body_file, "w") as f:
        f.write("URL=%s\nTitle=%s\nHTML=%s\n" % (PAGE_URL, PAGE_TITLE,
                                                  base64.b64encode(HTML.encode()).decode()))
    with Display() as d:
        code, out = first_start(program, home, d)
        check(code == 0, "first start: exit status %s\n%s" % (code, out))
        set_dword(home, "HTTPPort", port)

        p = Program(program, home, d)
        try:
            win = d.find_window(TITLE)
            if not check(wait_for(lambda: answers(port), 30), "the local web server is not on port %d" % port):
                raise RuntimeError("no server")
            answer = browser("post", "http://localhost:%d" % port, body_file)
            check(answer["status"] == 200 and "Added" in answer["text"],
                  "/addpage answered %r" % answer)
            dlg = d.find_window("^Add page$", timeout=30)
            time.sleep(1)
            d.screenshot("add-page-window")
            d.key(dlg, "alt+s")
            check(wait_for(lambda: not d.windows("^Add page$"), 20), "the window stayed after Save")
            d.screenshot("add-page-saved")

            download = os.path.join(home, "Download")
            found = wait_for(lambda: stored_page(download), 30)
            if check(found is not None, "no stored page beneath %s" % download):
                iid, path = found
                folder = os.path.dirname(path)
                check(re.fullmatch(r"\d+", iid) is not None,
                      "the page is not in a folder of the project's own: %s" % path)
                descr = os.path.join(folder, "Descr.QB3")
                check(wait_for(lambda: os.path.exists(descr) and b"page.html" in open(descr, "rb").read(), 20),
                      "no description record for page.html in %s" % folder)
                rel = os.path.relpath(path, download).replace(os.sep, "/")
                shown = browser("show", "http://127.0.0.1:%d/%s" % (port, rel))
                check(shown["status"] == 200 and MARKER in shown["text"] and shown["title"] == PAGE_TITLE,
                      "the stored page as Chromium shows it: %r" % shown)
            d.key(win, "ctrl+q")
            code = p.wait(60)
            check(code == 0, "exit status %s\n%s" % (code, p.output()))
        finally:
            p.kill()

    listed = os.path.join(home, "data", "quelby.dat")
    if check(os.path.exists(listed), "no project list written"):
        text = open(listed, "rb").read().decode("latin-1")
        block = next((b for b in text.split("[Object]")
                      if re.search(r"^URL=" + re.escape(PAGE_URL) + r"\r?$", b, re.M)), None)
        if check(block is not None, "the list holds no project of %s" % PAGE_URL):
            check(re.search(r"^Caption=" + re.escape(PAGE_TITLE) + r"\r?$", block, re.M) is not None,
                  "the project is not captioned %r" % PAGE_TITLE)
            check(re.search(r"^Lev=0\r?$", block, re.M) is not None or "Lev=" not in block,
                  "the project's level is not 0")
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
