#!/usr/bin/env python3
"""Saved pages stand for themselves: a page on disk is whole, so its own date is a valid
If-Modified-Since when its description record is gone.

Uses the site, the logging server and the run helpers of update_run.py (same folder):
- lost descriptions: after a finished run the description files of the page folders are
  deleted; the rerun asks for every saved page (not only images) with a date and fetches none
  whole.
- kill -9 mid-crawl: every page file found right after the kill is complete (ends with its
  closing tag: the parser renames a page into place only when it is written); the rerun asks for
  each of them with a date and fetches none whole, and completes the site.

usage: saved_page_dates.py <tarnwell executable>
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import update_run as site  # noqa: E402


def cut_pages(home):
    """Saved wide pages that do not end with their closing tag."""
    cut = []
    for folder, _, files in os.walk(home):
        parent = os.path.basename(folder)
        for name in files:
            if name.startswith("p") and name.endswith(".html") and parent.startswith("d"):
                with open(os.path.join(folder, name), "rb") as f:
                    if not f.read().rstrip().lower().endswith(b"</html>"):
                        cut.append("/wide/%s/%s" % (parent, name))
    return sorted(cut)


def rerun_completes(program, home, port, problems, what, saved):
    """Runs the program again over home: it must end well, fetch none of the pages saved before
    whole, and leave every page of the site saved."""
    site.Handler.log.clear()
    code, out = site.run(program, home, port, [])
    if code != 0:
        problems.append("%s: rerun ended with %d:\n%s" % (what, code, out))
    site.check_resumed(problems, what, saved, list(site.Handler.log))
    missing = sorted(set(site.wide_path(i) for i in range(site.WIDE_PAGES)) - site.saved_pages(home))
    if missing:
        problems.append("%s: rerun left %d pages unsaved, e.g. %s" % (what, len(missing), missing[:3]))


def lost_descriptions(program, port, problems):
    home = tempfile.mkdtemp(prefix="tw-page-dates-descr-")
    try:
        site.Handler.log.clear()
        code, out = site.run(program, home, port, [])
        if code != 0:
            problems.append("lost descriptions: first run ended with %d:\n%s" % (code, out))
        saved = site.saved_pages(home)
        if len(saved) != site.WIDE_PAGES:
            problems.append("lost descriptions: %d of %d pages saved" % (len(saved), site.WIDE_PAGES))
        if site.drop_descriptions(home) == 0:
            problems.append("lost descriptions: no description file found to drop")
        rerun_completes(program, home, port, problems, "lost descriptions", saved)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def killed_run(program, port, problems):
    home = tempfile.mkdtemp(prefix="tw-page-dates-kill-")
    try:
        site.Handler.log.clear()
        site.Handler.delay = 0.02
        cmd, env = site.command(program, home, port, [])
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            if len(site.saved_pages(home)) >= site.WIDE_PAGES // 3:
                break
            time.sleep(0.05)
        if proc.poll() is None:
            proc.kill()
        proc.wait(timeout=30)
        site.Handler.delay = 0.0
        saved = site.saved_pages(home)
        if not saved or len(saved) == site.WIDE_PAGES:
            problems.append("kill: %d pages saved before the kill, expected a part" % len(saved))
        cut = cut_pages(home)
        if cut:
            problems.append("kill: pages cut by the kill: %s" % cut[:5])
        rerun_completes(program, home, port, problems, "kill", saved)
        cut = cut_pages(home)
        if cut:
            problems.append("kill: pages cut after the rerun: %s" % cut[:5])
    finally:
        site.Handler.delay = 0.0
        shutil.rmtree(home, ignore_errors=True)


def main():
    program = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), site.Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    problems = []
    try:
        lost_descriptions(program, port, problems)
        killed_run(program, port, problems)
    finally:
        server.shutdown()
    for p in problems:
        print("PROBLEM:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
