"""The built-in browser of the real program, measured in one run against nginx on loopback:

1. Saved page to the local server: a page shown in a tab is saved with Ctrl+S (Save Page into
   the selected project), R times (default 10, a page of its own each time). For each save the
   time from its being stored (the SavedPages row is there, read with the sqlite3 module; the
   file already lies in the download folder) to the program's own web server answering 200
   with the page's text. Polled every millisecond. The goal is below 300 ms.
2. Memory over 50 tabs: the resident size of the program and its QtWebEngineProcess children
   (/proc) with one tab open after a settle, with N more tabs open (default 50, Ctrl+T and a
   page each), after closing them (Ctrl+W) and after a settle of S seconds (default 20), for R
   rounds (default 3: a size that grows round after round is a leak, one that stays is kept
   by the engine). The goal is to come back within 10% of the start.

usage: browser_tabs.py <tarnwell program> [saves] [tabs] [settle seconds] [rounds]
Run it on a release build (scripts/bench.sh builds build/bench; the program is
build/bench/src/ui/main/tarnwell). It needs what tests/ui/browser/browser_e2e.py needs.
"""
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "ui", "support"))
sys.path.insert(0, os.path.join(top, "tests", "ui", "browser"))
from gui_e2e import Display, Program, first_start, set_dword  # noqa: E402
import browser_e2e as e2e  # noqa: E402

import dbus  # noqa: E402


def rss_kb(pid, parts=None):
    """Resident kB of a process and all its descendants; parts, when given, gets the program's
    own share under "program" and the descendants' under "children", with their number."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(name))
    total, todo = 0, [pid]
    if parts is not None:
        parts.update(program=0, children=0, count=0)
    while todo:
        p = todo.pop()
        todo += children.get(p, [])
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        kb = int(line.split()[1])
                        total += kb
                        if parts is not None:
                            parts["program" if p == pid else "children"] += kb
                            parts["count"] += 0 if p == pid else 1
        except OSError:
            pass
    return total


def parts_text(pid):
    parts = {}
    rss_kb(pid, parts)
    return "program %(program)d kB, %(count)d child processes %(children)d kB" % parts


def settle(pid, seconds):
    """The resident size after seconds, with the least of the last five seconds' samples."""
    samples = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        samples.append(rss_kb(pid))
        time.sleep(0.5)
    return min(samples[-10:])


def served(url, marker):
    try:
        with urllib.request.urlopen(url, timeout=2) as r:
            return r.status == 200 and marker in r.read().decode("utf-8", "replace")
    except OSError:
        return False


def main():
    program = os.path.realpath(sys.argv[1])
    saves = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    tabs = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    settle_s = float(sys.argv[4]) if len(sys.argv) > 4 else 20
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    work = tempfile.mkdtemp(prefix="tw-browser-bench-")
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    sites = e2e.Sites(work)
    for i in range(max(saves, tabs)):
        with open(os.path.join(sites.dir, "site", "p%d.html" % i), "w") as f:
            f.write("<!DOCTYPE html><html><head><title>Page %d</title></head><body><h1>Bench page %d</h1>"
                    "<p>MARK-%d harbour lanterns</p></body></html>" % (i, i, i))
    bus = e2e.Bus(work)
    web_port = e2e.free_port()
    try:
        with Display() as d:
            first_start(program, home, d)
            set_dword(home, "HTTPPort", web_port)
            e2e.write_project_list(home, sites.url("p0.html"))
            env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address, QTWEBENGINE_DISABLE_SANDBOX="1")
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":new_delete_type_mismatch=0"
            # No start page at the first showing: it would open in the tab the runs drive.
            p = Program(program, home, d, args=["/nowelcomepage"], env=env)
            try:
                win = d.find_window(e2e.TITLE)
                main_obj = e2e.connect(bus)
                db = os.path.join(home, "data", "1.sqlite")

                def rows():
                    if not os.path.exists(db):
                        return set()
                    con = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=0.05)
                    try:
                        return {(u, fn) for u, fn in con.execute("SELECT URL, FN FROM SavedPages")}
                    except sqlite3.Error:
                        return set()
                    finally:
                        con.close()

                # 1. Saves.
                e2e.click(d, 200, 400)  # the tree, then the project selected in it
                bus.project(main_obj, 1).SelectInUI()
                delays = []
                for i in range(saves):
                    url = sites.url("p%d.html" % i)
                    main_obj.IBNavigate(url, dbus.Int32(0))
                    e2e.wait_for(lambda: any("/p%d.html" % i in r for r in sites.requests(sites.port)), 20, 0.05)
                    time.sleep(1)
                    e2e.click(d, 900, 350)
                    d.key(win, "ctrl+s")
                    row = None
                    end = time.monotonic() + 20
                    while time.monotonic() < end:
                        row = next((r for r in rows() if r[0] == url), None)
                        if row:
                            break
                        time.sleep(0.001)
                    stored = time.monotonic()
                    if not row:
                        d.screenshot("bench-save-%d-no-row" % i)
                        print("save %d: no row" % i)
                        continue
                    rel = row[1].replace("\\", "/")
                    candidates = ["http://127.0.0.1:%d/1/%s" % (web_port, rel),
                                  "http://127.0.0.1:%d/Harbour/%s" % (web_port, rel)]
                    answered = None
                    while time.monotonic() < stored + 10 and not answered:
                        answered = next((c for c in candidates if served(c, "MARK-%d" % i)), None)
                        if not answered:
                            time.sleep(0.001)
                    if answered:
                        delays.append((time.monotonic() - stored) * 1000)
                        print("save %d: served %.1f ms after it was stored (%s)" % (i, delays[-1], answered), flush=True)
                    else:
                        print("save %d: the local server never served %s" % (i, candidates))
                if delays:
                    print("saved page to local server: median %.1f ms, max %.1f ms over %d saves (goal < 300 ms)"
                          % (statistics.median(delays), max(delays), len(delays)))

                # 2. Memory over tabs.
                start = settle(p.pid, settle_s)
                print("memory: one tab, settled: %d kB (%s)" % (start, parts_text(p.pid)), flush=True)
                for round_ in range(1, rounds + 1):
                    for i in range(tabs):
                        d.key(win, "ctrl+t")
                        time.sleep(0.3)
                        main_obj.IBNavigate(sites.url("p%d.html" % i), dbus.Int32(0))
                        time.sleep(0.4)
                    time.sleep(3)
                    peak = rss_kb(p.pid)
                    d.screenshot("bench-tabs-open-%d" % round_)
                    print("memory: round %d: %d more tabs open: %d kB (%s)" % (round_, tabs, peak, parts_text(p.pid)),
                          flush=True)
                    for _ in range(tabs):
                        d.key(win, "ctrl+w")
                        time.sleep(0.2)
                    closed = rss_kb(p.pid)
                    d.screenshot("bench-tabs-closed-%d" % round_)
                    print("memory: round %d: just closed: %d kB (%s)" % (round_, closed, parts_text(p.pid)), flush=True)
                    after = settle(p.pid, settle_s)
                    print("memory: round %d: closed and settled %.0f s: %d kB (%.1f%% of the start; goal within 10%%;"
                          " %s)" % (round_, settle_s, after, 100.0 * after / start, parts_text(p.pid)), flush=True)
                # How much of what stays is freed memory the allocator keeps: malloc_trim(0)
                # called in the program through gdb, where gdb is there.
                if shutil.which("gdb"):
                    subprocess.run(["gdb", "-p", str(p.pid), "-batch", "-ex", "call (int) malloc_trim(0)"],
                                   capture_output=True, timeout=120)
                    time.sleep(2)
                    print("memory: after malloc_trim(0) in the program: %d kB (%.1f%% of the start; %s)"
                          % (rss_kb(p.pid), 100.0 * rss_kb(p.pid) / start, parts_text(p.pid)), flush=True)
                d.key(win, "ctrl+q")
                p.wait(60)
            finally:
                p.kill()
    finally:
        bus.close()
        sites.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
