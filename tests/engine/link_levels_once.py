#!/usr/bin/env python3
"""Pages found again by a shorter path: the saved copy is the shortest paths' whatever the
answer order, and where the levels cut nothing each page is asked for once.

A page first reached by a longer path and then by a shorter one has more levels left the
second time. Where the project's levels cut some path, the crawl must save what the shortest
paths allow (a page reached with no levels left refuses its links); where they cut nothing,
following the page again would save nothing more, and the server sees one request per page.
Each row of the table serves a site on loopback, some pages answering late, and runs the
program on it:
- the saved pages are those within the level limit of the start page by the shortest path;
- "once": every page was asked for exactly once (the levels cut nothing);
- "interrupt": the run is sent Ctrl-C while a page found again with more levels waits for a
  held page, then the same command resumes it; the resumed run must end with the same pages.

usage: link_levels_once.py <tarnwell executable>
"""
import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import dated_site  # noqa: E402

# The start page links to a late page A and a quick page B. A reaches P in one link, B in two
# (through X); P links to Q, Q to F. With four levels F is saved only through A's path.
CHAIN = {
    "/index.html": ["/b.html", "/a.html"],
    "/a.html": ["/p.html"],
    "/b.html": ["/x.html"],
    "/x.html": ["/p.html"],
    "/p.html": ["/q.html"],
    "/q.html": ["/f.html"],
    "/f.html": [],
}


def flat_site(pages):
    """Pages linking to their neighbours and to the page 7 further on; the start links to p0."""
    site = {"/index.html": ["/p0.html"]}
    for n in range(pages):
        site["/p%d.html" % n] = ["/p%d.html" % m for m in (n - 1, n + 1, n + 7) if 0 <= m < pages]
    return site


def late_pages(site, seed, most):
    """Every page of the site answers after a random pause of up to `most` seconds."""
    rng = random.Random(seed)
    return {path: rng.uniform(0, most) for path in site}


FLAT = flat_site(200)

# name, site, levels, pauses by path, held path (answered once the run was interrupted), the
# checks: "once" (every page asked for once), "interrupt" (Ctrl-C once the page named by
# "interrupt_after" is saved, then a resumed run).
CASES = [
    # P is first reached through X with one level left and Q with none; A's shorter path
    # finds P again with two before Q answers: F is saved all the same.
    dict(name="longer path first", site=CHAIN, levels=4,
         late={"/a.html": 1.5, "/q.html": 3.0}),
    dict(name="shorter path first", site=CHAIN, levels=4,
         late={"/b.html": 1.5}),
    dict(name="longer path first, no level limit", site=CHAIN, levels=1000000,
         late={"/a.html": 1.5, "/q.html": 3.0}, once=True),
    dict(name="flat site cut by the levels", site=FLAT, levels=12,
         late=late_pages(FLAT, 7, 0.03)),
    dict(name="flat site, levels cut nothing", site=FLAT, levels=1000000,
         late=late_pages(FLAT, 11, 0.03), once=True),
    dict(name="flat site, levels cut no shortest path", site=FLAT, levels=40,
         late=late_pages(FLAT, 13, 0.03)),
    # P is held; A finds it again with more levels and the run is interrupted before P
    # answers: the resumed run still saves F.
    dict(name="interrupted while a page waits", site=CHAIN, levels=4,
         late={"/a.html": 1.0}, held="/p.html", interrupt_after="a.html"),
]


class Handler(dated_site.DatedPages):
    log = []
    site = {}
    late = {}
    held = None
    release = threading.Event()

    def page_text(self, path):
        links = Handler.site.get(path)
        if links is None:
            return None
        return "".join('<a href="%s">%s</a> ' % (l, l) for l in links)

    def pause(self, path):
        if path == Handler.held:
            Handler.release.wait(60)
        time.sleep(Handler.late.get(path, 0))


def within_levels(site, levels):
    """The pages the shortest paths from the start page allow: those at most `levels` links
    away (a page reached with no levels left is saved, its links are not followed)."""
    depth = {"/index.html": 0}
    todo = collections.deque(["/index.html"])
    while todo:
        page = todo.popleft()
        if depth[page] >= levels:
            continue
        for link in site[page]:
            if link not in depth:
                depth[link] = depth[page] + 1
                todo.append(link)
    return sorted(p[1:] for p in depth)


def start(program, home, port, levels):
    env = dated_site.run_environment(home)
    cmd = [program, "/donotshow", "/downloadsdelay=0", "/channels=8",
           "/new=url=http://127.0.0.1:%d/index.html,caption=Levels,level=%d,run=true" % (
               port, levels), "/close"]
    return subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def finish(proc, label, codes, problems):
    code, err = dated_site.wait_for_end(proc, label, problems, 120)
    if code not in codes:
        problems.append("%s ended with %d: %s" % (label, code, err[-1500:]))


def run_case(program, case, port, problems):
    name = case["name"]
    with Handler.lock:
        Handler.log.clear()
    Handler.site = case["site"]
    Handler.late = case.get("late", {})
    Handler.held = case.get("held")
    Handler.release.clear()
    home = tempfile.mkdtemp(prefix="tw-link-levels-once-")
    host = os.path.join(home, "Download", "127.0.0.1_3A%d" % port)
    try:
        proc = start(program, home, port, case["levels"])
        if "interrupt_after" in case:
            marker = os.path.join(host, case["interrupt_after"])
            deadline = time.monotonic() + 60
            while not os.path.exists(marker) and proc.poll() is None and \
                    time.monotonic() < deadline:
                time.sleep(0.01)
            time.sleep(0.5)
            if proc.poll() is not None or not os.path.exists(marker):
                problems.append("%s: the run was not interrupted where intended" % name)
            proc.send_signal(signal.SIGINT)
            finish(proc, "%s (interrupted run)" % name, (128 + signal.SIGINT,), problems)
            Handler.release.set()
            proc = start(program, home, port, case["levels"])
        finish(proc, name, (0,), problems)
        Handler.release.set()
        saved = sorted(n for n in os.listdir(host) if n.endswith(".html")) if os.path.isdir(
            host) else []
        expected = within_levels(case["site"], case["levels"])
        if saved != expected:
            problems.append("%s: saved %d pages, expected %d; missing %s, more %s" % (
                name, len(saved), len(expected), sorted(set(expected) - set(saved))[:10],
                sorted(set(saved) - set(expected))[:10]))
        with Handler.lock:
            asked = collections.Counter(path for path, _ in Handler.log)
        if case.get("once"):
            again = sorted(p for p, n in asked.items() if n > 1)
            if again:
                problems.append("%s: asked for more than once: %s" % (name, again[:10]))
        print("%s: %d pages saved, %d requests" % (name, len(saved), sum(asked.values())))
    finally:
        Handler.release.set()
        shutil.rmtree(home, ignore_errors=True)


def main():
    program = os.path.abspath(sys.argv[1])
    server, port = dated_site.serve(Handler)
    problems = []
    try:
        for case in CASES:
            run_case(program, case, port, problems)
    finally:
        server.shutdown()
    return dated_site.verdict(problems)


if __name__ == "__main__":
    sys.exit(main())
