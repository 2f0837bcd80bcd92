"""The real program with its window on a virtual X server: a first start shows the folder
"Default"; the Exit key closes it with exit status 0 and the project list is written.

usage: window_e2e.py <tarnwell program>
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gui_e2e import Display, Program  # noqa: E402

TITLE = "Brevlin Tarnwell"


def main():
    program = sys.argv[1]
    problems = []
    work = tempfile.mkdtemp(prefix="tw-window-e2e-")
    try:
        with Display() as d:
            home = os.path.join(work, "first")
            p = Program(program, home, d)
            try:
                win = d.find_window(TITLE)
            except RuntimeError:
                p.kill()
                print(p.output())
                raise
            d.screenshot("window-first-start")
            d.key(win, "ctrl+q")
            code = p.wait(60)
            if code != 0:
                problems.append("first start: exit status %d\n%s" % (code, p.output()))
            data = os.path.join(home, "data")
            if not os.path.exists(os.path.join(data, "quelby.dat")):
                problems.append("first start: no quelby.dat in %s" % os.listdir(data))
            elif b"Text=Default" not in open(os.path.join(data, "quelby.dat"), "rb").read():
                problems.append("first start: the list holds no folder Default")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("FAIL:", p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
