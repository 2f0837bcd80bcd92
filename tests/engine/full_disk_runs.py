#!/usr/bin/env python3
"""A crawl onto a download folder that fills up, then the same crawl with room again.

The download folder is a small tmpfs mounted for the run (so this needs root), too small for
the site of kill_runs.py (pages and binaries of up to a few hundred KiB) with one more binary
larger than the tmpfs, linked first from the start page: it passes the program's own check of
free space before its download and meets a full disk when it is stored. The first run must end
by itself and say that the disk is full; after it no file under a final name is cut and every
file a description record marks as downloaded is there, whole. The tmpfs then gets room and the
same command runs again: it saves the whole site and fetches none of the files recorded whole
by the first run again.

usage: full_disk_runs.py <tarnwell executable>
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import dated_site  # noqa: E402
import kill_runs  # noqa: E402  (the site, its server and the checks of the saved copy)

# More than the program's minimum of free space (50 MB by default) so that downloads start, less
# than the site with its large binary; then room for all of it above that minimum.
SMALL = "60m"
LARGE = "256m"
BIG = "/big.bin"
kill_runs.SITE[BIG] = b"BIG-" + bytes(range(256)) * (70 << 12)
kill_runs.SITE["/index.html"] = kill_runs.SITE["/index.html"].replace(
    b"<body>", b'<body><a href="%s">big</a>' % BIG.encode(), 1)


def run(program, home, port, label, problems):
    proc = kill_runs.start(program, home, port)
    return dated_site.wait_for_end(proc, label, problems, 240)


def main():
    program = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("FAIL: mounting the small download folder needs root")
        return 1
    server, port = dated_site.serve(kill_runs.Handler, kill_runs.Server)
    home = tempfile.mkdtemp(prefix="tw-full-disk-")
    download = os.path.join(home, "Download")
    os.makedirs(download)
    host = os.path.join(download, "127.0.0.1_3A%d" % port)
    problems = []
    mounted = False
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + SMALL, "tmpfs", download],
                       check=True)
        mounted = True
        code, err = run(program, home, port, "run onto the full disk", problems)
        usage = shutil.disk_usage(download)
        print("run onto the full disk: exit %d, %d of %d bytes used" % (code, usage.used,
                                                                         usage.total))
        reports = [m for m in ("disk full", "Error code=28", "Not enough disk space")
                   if m in err]
        print("run onto the full disk reported:", reports)
        if not reports:
            problems.append("the full disk was not reported (exit %d): %s" % (code, err[-1500:]))
        recorded = kill_runs.check_store(host, "full disk", problems)
        left = [n for _, _, names in os.walk(host) for n in names if kill_runs.is_temporary(n)]
        if left:
            problems.append("full disk: temporaries left under the download folder: %s" % left[:3])
        if len(recorded) == len(kill_runs.SITE):
            problems.append("the disk never filled up: the site fit in %s" % SMALL)
        print("run onto the full disk: %d files recorded" % len(recorded))

        subprocess.run(["mount", "-o", "remount,size=" + LARGE, download], check=True)
        with kill_runs.Handler.lock:
            kill_runs.Handler.log.clear()
        code, err = run(program, home, port, "run with room", problems)
        if code != 0:
            problems.append("run with room ended with %d: %s" % (code, err[-1500:]))
        with kill_runs.Handler.lock:
            requests = list(kill_runs.Handler.log)
        kill_runs.check_asked_by_date(recorded, requests, "run with room", problems)
        recorded = kill_runs.check_store(host, "run with room", problems)
        missing = sorted(p for p in kill_runs.SITE if p not in recorded)
        if missing:
            problems.append("run with room: not recorded as downloaded: %s" % missing[:10])
        print("run with room: %d requests, %d files recorded" % (len(requests), len(recorded)))
    finally:
        server.shutdown()
        if mounted:
            subprocess.run(["umount", download], check=False)
        shutil.rmtree(home, ignore_errors=True)
    return dated_site.verdict(problems)


if __name__ == "__main__":
    sys.exit(main())
