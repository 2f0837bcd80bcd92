"""The program downloads a multi-file torrent headless from real seeders on loopback
(aria2c, transmission-cli and libtorrent, each alone and then all three at once) through
opentracker, and the files are the same byte for byte; the tracker sees the program's
"started" with everything left and its "stopped" with nothing left.

Usage: swarm_download.py <tarnwell>   (BT_SWARM_MB sets the torrent's size, default 64)"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402


def main():
    program = os.path.abspath(sys.argv[1])
    size_mb = int(os.environ.get("BT_SWARM_MB", "64"))
    failures = []
    passed = 0
    with tempfile.TemporaryDirectory(prefix="bt-swarm-") as work:
        seed_dir = os.path.join(work, "seed")
        content = peers.make_content(seed_dir, size_mb)
        total = sum(os.path.getsize(os.path.join(d, n))
                    for d, _, ns in os.walk(content) for n in ns)
        torrent = os.path.join(work, "x.torrent")
        tracker = peers.Tracker(work, [])
        info_hash = peers.make_torrent(content, torrent, tracker.url)
        tracker.close()
        tracker = peers.Tracker(work, [info_hash])
        # The torrent names the front's port of the first tracker: made again for this one.
        os.remove(torrent)
        peers.make_torrent(content, torrent, tracker.url)
        cases = [["aria2c"], ["transmission"], ["libtorrent"],
                 ["aria2c", "transmission", "libtorrent"]]
        if os.environ.get("BT_SWARM_CASES"):  # for a look at one case: "transmission", ...
            cases = [c.split("+") for c in os.environ["BT_SWARM_CASES"].split(",")]
        try:
            for kinds in cases:
                name = "+".join(kinds)
                with tracker.lock:
                    tracker.announces.clear()
                seeders = []
                try:
                    for k in kinds:
                        seeders.append(peers.Peer(k, torrent, seed_dir,
                                                  os.path.join(work, "logs-" + name), True))
                    peers.wait_until(lambda: tracker.seeders_started() >= len(kinds), 120,
                                     "the seeders' announces (" + name + ")")
                    home = os.path.join(work, "home-" + name)
                    os.makedirs(home)
                    env = dict(os.environ, TARNWELL_HOME=home)
                    started = time.time()
                    r = subprocess.run(
                        [program, "/donotshow", "/new=url=bttp://" + torrent + ",run=true",
                         "/log=" + os.path.join(home, "run.log"), "/close"],
                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
                    seconds = time.time() - started
                    got = os.path.join(home, "Download", "BitTorrent", "content")
                    problems = []
                    if r.returncode != 0:
                        problems.append("exit %d: %s" % (r.returncode, r.stderr.decode()[-500:]))
                    if not peers.same_tree(got, content):
                        problems.append("the downloaded files differ")
                    ev = tracker.events("-Zq")
                    if not ev or ev[0] != ("started", str(total)):
                        problems.append("first announce %r, not started with %d left" %
                                        (ev[:1], total))
                    if ("stopped", "0") not in ev:
                        problems.append("no stopped announce with nothing left: %r" % ev)
                    if os.environ.get("BT_SWARM_SHOW_LOG"):
                        with open(os.path.join(home, "run.log"), "rb") as f:
                            print(f.read().decode("latin-1")[-20000:])
                    if problems:
                        failures.append(name + ": " + "; ".join(problems))
                        with open(os.path.join(home, "run.log"), "rb") as f:
                            print(f.read().decode("latin-1")[-3000:])
                    else:
                        passed += 1
                    print("%s: %d MiB in %.1f s%s" % (name, size_mb, seconds,
                                                       "" if not problems else " FAILED"))
                finally:
                    for s in seeders:
                        s.close()
                    peers.rmtree(os.path.join(work, "home-" + name))
        finally:
            tracker.close()
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
