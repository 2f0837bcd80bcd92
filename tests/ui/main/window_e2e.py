"""The real program with its window on a virtual X server.

- A first start shows the folder "Default" (screenshot); the Exit key closes it with exit
  status 0 and writes the settings and the project list (no temporary left).
- "ConfirmExit" 0 never asks, 1 always asks (No keeps the program, Yes quits), 3 asks only
  while downloads are queued; every close ends with 0 and the list keeps a backup copy.
- A second start hands over arguments of more than 300 characters holding quotes, blanks and
  UTF-8, whole and in order, and ends with 0; a client of another user is refused;
  after kill -9 the next start becomes the first instance.

usage: window_e2e.py <tarnwell program>
"""
import os
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gui_e2e import Display, Program  # noqa: E402

TITLE = "Brevlin Tarnwell"
KEY = "SOFTWARE\\Brevlin\\Tarnwell\\Parameters"
problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
    return cond


def settings(home):
    db = os.path.join(home, "settings", "registry.db")
    con = sqlite3.connect(db)
    try:
        return {name: data for name, data in con.execute(
            "SELECT name, data FROM reg_values WHERE root = 1 AND path = ? COLLATE NOCASE", (KEY,))}
    finally:
        con.close()


def set_dword(home, name, value):
    con = sqlite3.connect(os.path.join(home, "settings", "registry.db"))
    with con:
        con.execute("INSERT OR REPLACE INTO reg_values(root, path, name, type, data) VALUES (1, ?, ?, 4, ?)",
                    (KEY, name, struct.pack("<i", value)))
    con.close()


def start(program, home, d, args=()):
    p = Program(program, home, d, args)
    try:
        return p, d.find_window(TITLE)
    except RuntimeError:
        p.kill()
        print(p.output())
        raise


def quit_with(p, d, win, name, confirm=None):
    """Exit key; confirm: None (no question expected), or the keys that answer the question."""
    d.key(win, "ctrl+q")
    if confirm is not None:
        try:
            box = d.find_window("Confirmation", timeout=15)
        except RuntimeError:
            check(False, "%s: no question before quitting" % name)
            p.kill()
            return
        d.screenshot(name + "-question")
        for keys in confirm:
            d.key(box, keys)
    code = p.wait(60)
    check(code == 0, "%s: exit status %s\n%s" % (name, code, p.output()))


def first_start_and_confirmations(program, work, d):
    home = os.path.join(work, "confirm")
    p, win = start(program, home, d)
    d.screenshot("window-first-start")
    quit_with(p, d, win, "first start")
    data = os.path.join(home, "data")
    listed = os.path.join(data, "quelby.dat")
    if check(os.path.exists(listed), "first start: no quelby.dat in %s" % os.listdir(data)):
        check(b"Text=Default" in open(listed, "rb").read(), "first start: the list holds no folder Default")
    check(not os.path.exists(os.path.join(data, "quelby.$$$")), "first start: quelby.$$$ was left")
    s = settings(home)
    for name in ("ConfirmExit", "XMinButton", "Width", "Height", "CurrentDir", "Zq_GUID", "TreeSelected"):
        check(name in s, "first start: the setting %s was not written" % name)
    check(s.get("ConfirmExit") == struct.pack("<i", 3), "first start: ConfirmExit is not 3")

    # 0: never asks.
    set_dword(home, "ConfirmExit", 0)
    p, win = start(program, home, d)
    quit_with(p, d, win, "ConfirmExit 0")

    # 1: always asks; No keeps the program running, Yes quits.
    set_dword(home, "ConfirmExit", 1)
    p, win = start(program, home, d)
    d.key(win, "ctrl+q")
    box = d.find_window("Confirmation", timeout=15)
    d.screenshot("window-quit-question")
    d.key(box, "Escape")
    time.sleep(1.0)
    check(p.running(), "ConfirmExit 1: Escape (No) closed the program")
    quit_with(p, d, win, "ConfirmExit 1", confirm=["Return"])

    # 3: asks only while downloads are queued; with none it quits at once.
    set_dword(home, "ConfirmExit", 3)
    p, win = start(program, home, d)
    quit_with(p, d, win, "ConfirmExit 3")
    check(os.path.exists(os.path.join(data, "quelby.bak")), "no quelby.bak after several closes")
    check(not os.path.exists(os.path.join(data, "quelby.$$$")), "quelby.$$$ was left")


def second_start(program, work, d):
    home = os.path.join(work, "second")
    p, win = start(program, home, d)
    # No comma in it: "/new=" splits its items at commas (commas inside one argument are shown
    # to travel whole by the conversation's own tests).
    caption = 'Long "quoted" caption with blanks \u00e9\u20ac and more ' + "x" * 300
    args = ["/new=url=http://127.0.0.1:9/a%20b,caption=" + caption,
            "/new=url=http://127.0.0.1:9/second,caption=Second \u00e9"]
    env = d.env(TARNWELL_HOME=home)
    t0 = time.monotonic()
    r = subprocess.run([program] + args, env=env, capture_output=True, timeout=60)
    elapsed = time.monotonic() - t0
    check(r.returncode == 0, "second start: exit status %d: %s" % (r.returncode, r.stderr.decode(errors="replace")))
    print("second start handed over in %.2f s" % elapsed)
    d.screenshot("window-after-second-start")

    # A client of another user cannot reach the socket.
    runtime = d.runtime
    sockets = [f for f in os.listdir(os.path.join(runtime, "tarnwell")) if f.startswith("instance-")]
    if check(len(sockets) == 1, "second start: socket files %s" % sockets):
        path = os.path.join(runtime, "tarnwell", sockets[0])
        if os.geteuid() == 0:
            client = ("import socket,struct,sys\n"
                      "s=socket.socket(socket.AF_UNIX)\n"
                      "try:\n"
                      "    s.connect(sys.argv[1]); s.sendall(struct.pack('>I',3)+b'515')\n"
                      "    print('answer', s.recv(64))\n"
                      "except OSError as e:\n"
                      "    print('refused', e.errno)\n")
            r = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                "/usr/bin/python3", "-c", client, path], capture_output=True, text=True, timeout=30)
            check(r.stdout.startswith("refused") or r.stdout.strip() == "answer b''",
                  "another user reached the program: %r %r" % (r.stdout, r.stderr))

    quit_with(p, d, win, "second start")
    listed = open(os.path.join(home, "data", "quelby.dat"), "rb").read().decode("utf-8", "replace")
    first = listed.find("Caption=" + caption)
    second = listed.find("Caption=Second \u00e9")
    check(first >= 0, "second start: the long caption did not arrive whole")
    check(second > first >= 0, "second start: the arguments did not arrive in order")

    # After kill -9 the socket is stale: the next start is the first instance.
    p, win = start(program, home, d)
    p.kill(9)
    p2, win2 = start(program, home, d)
    check(p2.running(), "after kill -9 the next start did not become the first instance")
    quit_with(p2, d, win2, "after kill -9")


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tw-window-e2e-")
    try:
        with Display() as d:
            first_start_and_confirmations(program, work, d)
            second_start(program, work, d)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("FAIL:", p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
