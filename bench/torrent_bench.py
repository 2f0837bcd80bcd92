"""The driver of bench/torrent.sh: aria2c seeds, the program and transmission-cli download."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "bittorrent"))
import peers  # noqa: E402


def run_program(program, torrent, home, prefix):
    os.makedirs(home)
    start = time.time()
    subprocess.run(prefix + [program, "/donotshow", "/new=url=bttp://" + torrent + ",run=true",
                             "/close"], env=dict(os.environ, TARNWELL_HOME=home), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=3600)
    return time.time() - start


def run_leecher(kind, torrent, into, work, limit):
    """Seconds another program takes to download the torrent; None when it did not finish."""
    os.makedirs(into)
    start = time.time()
    p = peers.Peer(kind, torrent, into, work, False)
    try:
        peers.wait_until(p.finished, limit, kind)
        return time.time() - start
    except RuntimeError:
        return None
    finally:
        p.close()


def round_trip(program, size_mb, work):
    """One aria2c seeder; the program, aria2c and transmission-cli download one after another."""
    seed_dir = os.path.join(work, "seed")
    content = peers.make_content(seed_dir, size_mb)
    torrent = os.path.join(work, "x.torrent")
    info_hash = peers.make_torrent(content, torrent, "http://127.0.0.1:1/announce")
    tracker = peers.Tracker(work, [info_hash])
    os.remove(torrent)
    peers.make_torrent(content, torrent, tracker.url)
    seeder = peers.Peer("aria2c", torrent, seed_dir, os.path.join(work, "seed-logs"), True)
    limit = int(os.environ.get("LEECH_LIMIT", "600"))
    try:
        peers.wait_until(lambda: tracker.seeders_started() >= 1, 300, "the seeder")
        ours = run_program(program, torrent, os.path.join(work, "home"), [])
        peers.rmtree(os.path.join(work, "home"))
        print("program: %d MiB in %.1f s, %.1f MB/s" % (size_mb, ours, size_mb / ours), flush=True)
        for kind in ["transmission", "aria2c"]:
            t = run_leecher(kind, torrent, os.path.join(work, "into-" + kind),
                            os.path.join(work, kind + "-logs"), limit)
            peers.rmtree(os.path.join(work, "into-" + kind))
            if t is None:
                print("%s: did not finish within %d s" % (kind, limit), flush=True)
            else:
                print("%s: %d MiB in %.1f s, %.1f MB/s; the program's ratio %.2f" %
                      (kind, size_mb, t, size_mb / t, t / ours), flush=True)
    finally:
        seeder.close()
        tracker.close()
        peers.rmtree(seed_dir)


def main():
    program = sys.argv[1]
    size_mb = int(os.environ.get("SIZE_MB", "1024"))
    with tempfile.TemporaryDirectory(prefix="bench-torrent-", dir=os.environ.get("DISK_DIR")) as w:
        print("loopback, one aria2c seeder:", flush=True)
        round_trip(program, size_mb, w)
    return 0


if __name__ == "__main__":
    sys.exit(main())
