"""The New Project Wizard of the real program on a virtual X server, by keys alone.

With the ribbon hidden ("RibbonInvisible" on) File > Project Wizard... opens the five-page
wizard. Each page is photographed. The answers, all given by keys:
- address typed without a scheme, with a query holding a slash, and a name;
- a depth of 5 with the levels limit unticked;
- only some file types: web pages kept, every other box unticked, two extensions typed;
- only from the starting server, images from anywhere kept, subdirectories explored;
- download the project later.
After Exit the saved project list holds the project with the "http://" address, the name, the
level 1000005, the skipped groups, the extension list, the server filter and the exploring
switch, and no start time (the project was not started).

usage: new_project_wizard_e2e.py <tarnwell program>
"""
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gui_e2e import Display, Program, first_start, set_dword  # noqa: E402

TITLE = "Brevlin Tarnwell"
TYPED = "127.0.0.1:9/shop/catalog/index.html?page=1/2"
URL = "http://" + TYPED
NAME = "Wizard by keys"
problems = []

# The groups of the saved list's size line, in its order (their "Location" follows 14 numbers).
SIZE_GROUPS = ["FTText", "FTImages", "FTVideo", "FTAudio", "FTArchive", "FTUDef", "FTOther"]


def check(cond, text):
    if not cond:
        problems.append(text)
        print("FAIL:", text, flush=True)
    return cond


def project_block(listed, url):
    text = open(listed, "rb").read().decode("latin-1")
    for block in text.split("[Object]"):
        if re.search(r"^URL=" + re.escape(url) + r"\r?$", block, re.M):
            return block
    return None


def field(block, name):
    m = re.search(r"^" + re.escape(name) + r"=(.*?)\r?$", block, re.M)
    return m.group(1) if m else None


def skipped(block, group):
    """The group's skip flag: the first of its ".B" switches ("x" on, "o" off)."""
    value = field(block, group + ".B") or "o"
    return value[:1] == "x"


def location(block, group):
    sizes = [int(v) for v in (field(block, "FTSizes") or "").split(",") if v.strip() != ""]
    i = SIZE_GROUPS.index(group)
    return sizes[14 + i] if len(sizes) == 28 else None


def main(program):
    work = tempfile.mkdtemp(prefix="tw-wizard-")
    home = os.path.join(work, "home")
    with Display() as d:
        code, out = first_start(program, home, d)
        check(code == 0, "first start: exit status %s\n%s" % (code, out))
        # Not the welcome page in the browser at start: the browser's first page makes the window
        # again under a new X window id, and the keys would go to the id found before.
        set_dword(home, "ShowWelcomePage", 0)
        set_dword(home, "RibbonInvisible", 1)
        p = Program(program, home, d)
        try:
            win = d.find_window(TITLE)
            time.sleep(1)
            d.key(win, "alt+f", "w")
            wizard = d.find_window("New Project Wizard", timeout=20)
            time.sleep(0.7)
            d.screenshot("wizard-page-0")
            # Page 0: the address (the field holds "http://"), then the name.
            def keys(*names):
                # One at a time: a button's key clicks it a moment later, after the key is gone.
                for name in names:
                    d.key(wizard, name)
                    time.sleep(0.3)

            keys("ctrl+a")
            d.type(wizard, TYPED)
            keys("alt+a")
            d.type(wizard, NAME)
            d.screenshot("wizard-page-0-typed")
            keys("alt+n")
            # Page 1: level 5, then the limit unticked.
            d.screenshot("wizard-page-1")
            keys("alt+l", "alt+l", "Tab", "ctrl+a")  # the box off and on again: it has the keys
            d.type(wizard, "5")
            keys("shift+Tab", "space")
            d.screenshot("wizard-page-1-answered")
            keys("alt+n")
            # Page 2: "only the following file types" (the third choice), web pages kept.
            d.screenshot("wizard-page-2")
            keys("alt+l", "Down", "Down")
            for box_kept in (False, False, False, False, True, False):  # images .. web page elements
                keys("Tab")
                if not box_kept:
                    keys("space")
            keys("Tab", "space", "Tab")  # the extensions box, then its field
            d.type(wizard, "pdf, epub")
            d.screenshot("wizard-page-2-answered")
            keys("alt+n")
            # Page 3: the starting server; images from anywhere stay on; explore subdirectories.
            d.screenshot("wizard-page-3")
            keys("alt+u", "Down", "alt+x")  # Alt+S is also the "Show when ..." box: the arrow instead
            d.screenshot("wizard-page-3-answered")
            keys("alt+n")
            # Page 4: later; Next makes the project.
            keys("alt+p")
            d.screenshot("wizard-page-4")
            d.key(wizard, "alt+n")
            deadline = time.monotonic() + 15
            while d.windows("New Project Wizard") and time.monotonic() < deadline:
                time.sleep(0.2)
            if not check(not d.windows("New Project Wizard"), "the wizard stayed open after Next on its last page"):
                d.key(wizard, "Escape")
            time.sleep(1)
            d.screenshot("wizard-made")
            d.key(win, "ctrl+q")
            code = p.wait(60)
            check(code == 0, "exit status %s\n%s" % (code, p.output()[-3000:]))
        finally:
            p.kill()

    listed = os.path.join(home, "data", "quelby.dat")
    block = project_block(listed, URL) if os.path.exists(listed) else None
    if check(block is not None, "the saved list holds no project of %s" % URL):
        check(field(block, "Caption") == NAME, "caption %r" % field(block, "Caption"))
        check(field(block, "Lev") == "1000005", "level %r, not 1000005" % field(block, "Lev"))
        for group, skip in (("FTImages", True), ("FTAudio", True), ("FTVideo", True), ("FTArchive", True),
                            ("FTText", False), ("FTUDef", False), ("FTOther", True)):
            check(skipped(block, group) == skip, "%s skipped: %s, expected %s (%s)"
                  % (group, skipped(block, group), skip, field(block, group + ".B")))
        exts = (field(block, "FTUDef.Exts") or "").split("\x02\x01")
        check(exts == ["pdf", "epub"], "the web page elements' extensions are %r" % exts)
        check(location(block, "FTImages") == 3, "images from %r, not from any site (3)" % location(block, "FTImages"))
        check(field(block, "RSrvsBx") == "1", "RSrvsBx %r, not 1" % field(block, "RSrvsBx"))
        check(field(block, "RPathBx") in (None, "0"), "RPathBx %r, not 0" % field(block, "RPathBx"))
        check(field(block, "ExploreDirs") == "True", "ExploreDirs %r" % field(block, "ExploreDirs"))
        start = field(block, "LastStart") or ""
        check(set(start.replace(":", "")) <= {"0"}, "the project was started: LastStart %r" % start)
    if not problems:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
