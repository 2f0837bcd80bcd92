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


def run_transmission(torrent, into, work):
    os.makedirs(into)
    start = time.time()
    p = peers.Peer("transmission", torrent, into, work, False)
    try:
        peers.wait_until(p.finished, 3600, "transmission-cli")
    finally:
        p.close()
    return time.time() - start


def round_trip(program, size_mb, work, prefix=None, seeder_prefix=None):
    """One seeder, then the program and transmission-cli one after the other."""
    prefix = prefix or []
    seed_dir = os.path.join(work, "seed")
    content = peers.make_content(seed_dir, size_mb)
    torrent = os.path.join(work, "x.torrent")
    info_hash = peers.make_torrent(content, torrent, "http://127.0.0.1:1/announce")
    tracker = peers.Tracker(work, [info_hash], host=os.environ.get("BENCH_TRACKER_HOST"))
    os.remove(torrent)
    peers.make_torrent(content, torrent, tracker.url)
    seeder = peers.Peer("aria2c", torrent, seed_dir, os.path.join(work, "seed-logs"), True,
                        prefix=seeder_prefix)
    try:
        peers.wait_until(lambda: tracker.seeders_started() >= 1, 300, "the seeder")
        ours = run_program(program, torrent, os.path.join(work, "home"), prefix)
        peers.rmtree(os.path.join(work, "home"))
        theirs = run_transmission(torrent, os.path.join(work, "tr"), os.path.join(work, "tr-logs"))
        peers.rmtree(os.path.join(work, "tr"))
    finally:
        seeder.close()
        tracker.close()
        peers.rmtree(seed_dir)
    return size_mb / ours, size_mb / theirs


def main():
    program = sys.argv[1]
    size_mb = int(os.environ.get("SIZE_MB", "1024"))
    with tempfile.TemporaryDirectory(prefix="bench-torrent-", dir=os.environ.get("DISK_DIR")) as w:
        a, b = round_trip(program, size_mb, w)
        print("loopback, %d MiB from aria2c: program %.1f MB/s, transmission-cli %.1f MB/s, "
              "ratio %.2f" % (size_mb, a, b, a / b))
    return 0


if __name__ == "__main__":
    sys.exit(main())
