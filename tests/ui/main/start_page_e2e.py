"""The start page of the real program on a virtual X server, by keys alone.

View > Start Page (Ctrl+Shift+S) shows the Tasks tab with the first tile current; Return opens
the new-project notebook in the page; the address and the name are typed, Return walks the
pages to the last one and makes the project with "Download the new Project now". After Exit
the saved project list holds the project with its address and caption, started (a last start
time). Each tab of the start page is photographed on the way (Ctrl+Tab walks the tabs).

usage: start_page_e2e.py <tarnwell program>
"""
import os
import re
import sqlite3
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gui_e2e import Display, Program  # noqa: E402

TITLE = "Brevlin Tarnwell"
KEY = "SOFTWARE\\Brevlin\\Tarnwell\\Parameters"
URL = "http://127.0.0.1:9/keyboard/"
NAME = "Made by keys"
problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
    return cond


def set_dword(home, name, value):
    con = sqlite3.connect(os.path.join(home, "settings", "registry.db"))
    with con:
        con.execute("INSERT OR REPLACE INTO reg_values(root, path, name, type, data) VALUES (1, ?, ?, 4, ?)",
                    (KEY, name, struct.pack("<i", value)))
    con.close()


def byte_text_to_double(text):
    parts = [int(p) for p in text.split(":") if p != ""]
    if len(parts) != 8:
        return 0.0
    return struct.unpack("<d", bytes(parts))[0]


def project_block(listed, url):
    """The lines of the project object whose URL is url (None when there is none)."""
    text = open(listed, "rb").read().decode("latin-1")
    for block in text.split("[Object]"):
        if re.search(r"^URL=" + re.escape(url) + r"\r?$", block, re.M):
            return block
    return None


def main(program):
    work = tempfile.mkdtemp(prefix="tw-start-page-")
    home = os.path.join(work, "home")
    with Display() as d:
        # A first start writes the settings; the exit then never asks.
        p = Program(program, home, d)
        win = d.find_window(TITLE)
        d.key(win, "ctrl+q")
        check(p.wait(60) == 0, "first start: exit status\n" + p.output())
        set_dword(home, "ConfirmExit", 0)

        p = Program(program, home, d)
        try:
            win = d.find_window(TITLE)
            time.sleep(1)
            d.key(win, "ctrl+shift+s")
            time.sleep(1)
            d.screenshot("start-page-tasks")
            for tab in ("recent", "information-skipped-help"):
                d.key(win, "ctrl+Tab")
                time.sleep(0.7)
                d.screenshot("start-page-" + tab)
            d.key(win, "ctrl+Tab")  # back to Tasks (Information is off without a project)
            time.sleep(0.7)
            # The first tile (Regular Website) has the keys: Return opens the notebook.
            d.key(win, "Return")
            time.sleep(1)
            d.screenshot("start-page-notebook")
            d.key(win, "ctrl+a")
            d.type(win, URL)
            d.key(win, "Tab")
            d.type(win, NAME)
            # Start, depth, file types, location, then the last page; Return there makes it.
            for _ in range(4):
                d.key(win, "Return")
                time.sleep(0.5)
            d.screenshot("start-page-notebook-last")
            d.key(win, "Return")
            time.sleep(2)
            d.screenshot("start-page-made")
            d.key(win, "ctrl+q")
            code = p.wait(60)
            check(code == 0, "exit status %s\n%s" % (code, p.output()))
        finally:
            p.kill()

    listed = os.path.join(home, "data", "quelby.dat")
    if check(os.path.exists(listed), "no project list written"):
        block = project_block(listed, URL)
        if check(block is not None, "the list holds no project of %s" % URL):
            check(re.search(r"^Caption=" + re.escape(NAME) + r"\r?$", block, re.M) is not None,
                  "the project is not captioned %r" % NAME)
            start = re.search(r"^LastStart=(.*?)\r?$", block, re.M)
            check(start is not None and byte_text_to_double(start.group(1)) > 0,
                  "the project was not started: %s" % (start.group(1) if start else "no LastStart"))
    for problem in problems:
        print("FAIL:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
