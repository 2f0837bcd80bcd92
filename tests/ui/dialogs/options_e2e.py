"""The Options dialog in the real program on a virtual X server, by keyboard alone.

Tools > Options... opens it (Alt+T, Enter); every page is stepped through with the Down key in
the page tree and photographed; F4 and a word search the controls (screenshot).

usage: options_e2e.py <tarnwell program>   (screenshots into $TW_SCREENSHOTS)
Run by hand to look at the pages (not part of the CI run: the keyboard path and the search are
covered offscreen by the dialog tests).
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gui_e2e import Display, Program  # noqa: E402

TITLE = "Brevlin Tarnwell"


def main():
    program = sys.argv[1]
    home = tempfile.mkdtemp(prefix="tw-options-e2e-")
    with Display() as d:
        p = Program(program, home, d)
        win = d.find_window(TITLE)
        time.sleep(2)
        d.key(win, "alt+t")
        time.sleep(1)
        # The open menu has the keyboard (its first item, Options..., is highlighted).
        d._xdotool("key", "Return")
        dlg = d.find_window("^Options$")
        time.sleep(1)
        d.screenshot("options-connection")
        # The page tree: Shift+Tab from the first box reaches it; each Down shows the next page.
        d.key(dlg, "Home")
        for i in range(21):
            d.key(dlg, "Down")
            time.sleep(0.3)
            d.screenshot("options-page-%02d" % (i + 1))
        d.key(dlg, "F4")
        d.type(dlg, "password")
        time.sleep(1)
        d.screenshot("options-search-password")
        d.key(dlg, "Escape")
        p.kill(15)
        p.wait(60)
    print("PASS")


main()
