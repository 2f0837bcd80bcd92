#!/usr/bin/env python3
"""A page found first by a longer path keeps the levels of its shortest path.

The start page links to a slow page A and a fast page B. A links to the page P; B reaches P
one link further, through X. With three levels, P is two links from the start (through A) and
its own link to F fits; but B and X answer first, so P is found first three links deep, where
F would be one level too many. The crawl must save F all the same (as when the pages answer in
the other order), and each page once or by date: the copy does not depend on which server
answered first.

usage: link_levels.py <tarnwell executable>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import dated_site  # noqa: E402

PAGES = {
    "/index.html": '<a href="/b.html">b</a> <a href="/a.html">a</a>',
    "/a.html": '<a href="/p.html">p</a>',
    "/b.html": '<a href="/x.html">x</a>',
    "/x.html": '<a href="/p.html">p</a>',
    "/p.html": '<a href="/f.html">f</a>',
    "/f.html": 'the end',
}
SLOW = {"/a.html": 2.0}


class Handler(dated_site.DatedPages):
    log = []

    def page_text(self, path):
        return PAGES.get(path)

    def pause(self, path):
        time.sleep(SLOW.get(path, 0))


def main():
    program = os.path.abspath(sys.argv[1])
    server, port = dated_site.serve(Handler)
    home = tempfile.mkdtemp(prefix="tw-link-levels-")
    host = os.path.join(home, "Download", "127.0.0.1_3A%d" % port)
    problems = []
    try:
        env = dated_site.run_environment(home)
        cmd = [program, "/donotshow", "/downloadsdelay=0", "/channels=4",
               "/new=url=http://127.0.0.1:%d/index.html,caption=Levels,level=3,run=true" % port,
               "/close"]
        proc = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=120)
        if proc.returncode != 0:
            problems.append("the run ended with %d: %s" % (
                proc.returncode, proc.stderr.decode(errors="replace")[-1500:]))
        saved = sorted(n for n in os.listdir(host) if n.endswith(".html")) if os.path.isdir(
            host) else []
        expected = sorted(p[1:] for p in PAGES)
        if saved != expected:
            problems.append("saved %s, expected %s" % (saved, expected))
        whole = {}
        for path, ims in Handler.log:
            if ims is None:
                whole[path] = whole.get(path, 0) + 1
        again = sorted(p for p, n in whole.items() if n > 1)
        if again:
            problems.append("fetched whole more than once: %s" % again)
        print("requests:", Handler.log)
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    return dated_site.verdict(problems)


if __name__ == "__main__":
    sys.exit(main())
