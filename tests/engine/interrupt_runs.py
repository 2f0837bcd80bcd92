#!/usr/bin/env python3
"""Ctrl-C at random moments of a crawl, each followed by the same command, loses nothing.

The site of kill_runs.py (pages that link to further pages and each to a binary of its own) is
served on loopback. The same command is started again and again and sent SIGINT after a random
number of requests; the program stops, keeps its queue, and the next start resumes it. After
every interrupted run:
- the run ends by itself (exit 130) within its stopping time;
- no file under a final name is cut and every finished record has its file (as after a kill);
- the next run asks for every file recorded before it only by date.
A last run, resumed from the last interruption, ends by itself; then every file of the site is
recorded as downloaded, as after an uninterrupted crawl: a link found by a page that was being
parsed, or a record that was in a client when the signal came, is not dropped on the way.

usage: interrupt_runs.py <tarnwell executable> [interruptions, default 6]
The environment variable INTERRUPT_RUNS_SEED repeats a sequence of interruption points.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import dated_site  # noqa: E402
import kill_runs  # noqa: E402  (the site, its server and the checks of the saved copy)

from kill_runs import SITE, Handler, Server, check_asked_by_date, check_store  # noqa: E402


def main():
    program = os.path.abspath(sys.argv[1])
    interruptions = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    seed = int(os.environ.get("INTERRUPT_RUNS_SEED", str(int(time.time()))))
    rng = random.Random(seed)
    print("seed", seed)
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="tw-interrupt-runs-")
    host = os.path.join(home, "Download", "127.0.0.1_3A%d" % port)
    problems = []
    recorded = set()
    try:
        for n in range(interruptions + 1):
            last = n == interruptions
            label = "run %d (%s)" % (n + 1, "to its end" if last else "interrupted")
            with Handler.lock:
                Handler.log.clear()
            proc = kill_runs.start(program, home, port)
            if not last:
                # The signal falls at a random request of the run, while pages are parsed and
                # files are on their way to the disk.
                interrupt_at = rng.randint(1, len(SITE) // 2)
                pause = rng.uniform(0.0, 0.05)
                deadline = time.monotonic() + 120
                while proc.poll() is None and time.monotonic() < deadline:
                    with Handler.lock:
                        if len(Handler.log) >= interrupt_at:
                            break
                    time.sleep(0.005)
                time.sleep(pause)
                if proc.poll() is None:
                    proc.send_signal(signal.SIGINT)
            code, err = dated_site.wait_for_end(proc, label, problems, 120)
            if code not in (0, 128 + signal.SIGINT):
                problems.append("%s ended with %d: %s" % (label, code, err[-2000:]))
            with Handler.lock:
                requests = list(Handler.log)
            check_asked_by_date(recorded, requests, label, problems)
            recorded = check_store(host, label, problems)
            print("%s: %d requests, %d files recorded, exit %d" % (
                label, len(requests), len(recorded), proc.returncode))
        missing = sorted(p for p in SITE if p not in recorded)
        if missing:
            problems.append("after the resumed runs, not recorded as downloaded (%d): %s" % (
                len(missing), missing[:10]))
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    print("seed", seed, "PASS" if not problems else "FAIL")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
