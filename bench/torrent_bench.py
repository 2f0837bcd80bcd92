"""The driver of bench/torrent.sh: aria2c seeds here; the program, transmission-cli and aria2c
download the torrent one after another from a network namespace joined to this one by a veth
pair, first without delay (a copy in memory, as on loopback), then with a link that delays each
packet by DELAY_MS (default 20) each way.

Not on loopback itself: transmission-cli never connects to a peer on 127.0.0.0/8 that a tracker
lists, and keeps one peer per address, so a seeder on its own address would be lost behind its
own entry; from the namespace, every peer has an address of its own."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "bittorrent"))
import netns  # noqa: E402
import peers  # noqa: E402


def run_program(program, torrent, home, prefix, limit):
    """Seconds the program takes to download the torrent; None when it failed."""
    os.makedirs(home)
    start = time.time()
    try:
        r = subprocess.run(prefix + [program, "/donotshow", "/new=url=bttp://" + torrent +
                                     ",run=true", "/close"],
                           env=dict(os.environ, TARNWELL_HOME=home), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=limit)
    except subprocess.TimeoutExpired:
        return None
    return time.time() - start if r.returncode == 0 else None


def run_leecher(kind, torrent, into, work, prefix, limit):
    """Seconds another program takes to download the torrent; None when it did not finish."""
    os.makedirs(into)
    start = time.time()
    p = peers.Peer(kind, torrent, into, work, False, prefix=prefix)
    try:
        peers.wait_until(p.finished, limit, kind)
        return time.time() - start
    except RuntimeError:
        return None
    finally:
        p.close()


def one_round(title, program, content, seed_dir, work, size_mb, delay_ms, limit):
    pair = netns.NetnsPair(delay_ms)
    where = pair.prefix()
    tracker = seeder = None
    try:
        print("%s, %s:" % (title, pair.link), flush=True)
        torrent = os.path.join(work, "x.torrent")
        info_hash = peers.make_torrent(content, torrent, "http://127.0.0.1:1/announce")
        os.remove(torrent)
        tracker = peers.Tracker(work, [info_hash], host=pair.host_addr)
        peers.make_torrent(content, torrent, tracker.url)
        seeder = peers.Peer("aria2c", torrent, seed_dir, os.path.join(work, "seed-logs"), True)
        peers.wait_until(lambda: tracker.seeders_started() >= 1, 600, "the seeder")
        speeds = {}
        for kind in ["program", "transmission", "aria2c"]:
            if kind == "program":
                home = os.path.join(work, "home")
                t = run_program(program, torrent, home, where, limit)
                got = os.path.join(home, "Download", "BitTorrent", "content")
                folder = home
            else:
                folder = os.path.join(work, "into-" + kind)
                t = run_leecher(kind, torrent, folder, os.path.join(work, kind + "-logs"), where,
                                limit)
                got = os.path.join(folder, "content")
            if t is not None and not peers.same_tree(got, content):
                print("  %s: the downloaded files differ" % kind, flush=True)
                t = None
            peers.rmtree(folder)
            if t is None:
                print("  %s: did not finish within %d s" % (kind, limit), flush=True)
            else:
                speeds[kind] = size_mb / t
                print("  %s: %d MiB in %.1f s, %.1f MiB/s" % (kind, size_mb, t, speeds[kind]),
                      flush=True)
        if "program" in speeds and "transmission" in speeds:
            ratio = speeds["program"] / speeds["transmission"]
            print("  the program's speed to transmission-cli's: %.2f (goal at least 0.80: %s)" %
                  (ratio, "met" if ratio >= 0.8 else "NOT met"), flush=True)
        if "program" in speeds and "aria2c" in speeds:
            print("  the program's speed to aria2c's: %.2f" %
                  (speeds["program"] / speeds["aria2c"]), flush=True)
    finally:
        if seeder:
            seeder.close()
        if tracker:
            tracker.close()
        pair.close()


def main():
    program = sys.argv[1]
    size_mb = int(os.environ.get("SIZE_MB", "1024"))
    delay_ms = int(os.environ.get("DELAY_MS", "20"))
    limit = int(os.environ.get("LEECH_LIMIT", "600"))
    netns.end_on_sigterm()
    with tempfile.TemporaryDirectory(prefix="bench-torrent-", dir=os.environ.get("DISK_DIR")) as w:
        seed_dir = os.path.join(w, "seed")
        content = peers.make_content(seed_dir, size_mb)
        rounds = [("no delay", 0), ("delayed", delay_ms)]
        if os.environ.get("ROUNDS"):  # "0", "1" or "0,1"
            rounds = [rounds[int(i)] for i in os.environ["ROUNDS"].split(",")]
        for title, delay in rounds:
            work = os.path.join(w, "round-%d" % delay)
            os.makedirs(work)
            one_round(title, program, content, seed_dir, work, size_mb, delay, limit)
            peers.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
