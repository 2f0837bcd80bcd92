"""The torrent windows of the real program on a loopback swarm: opentracker and a slow
transmission-cli seeder of a generated tree (the swarm helpers of tests/bittorrent/peers.py).

- File > Torrent File... opens the ".torrent" through the file dialog; the details window shows
  its files and Download (Alt+D) makes the project and starts it.
- Properties (Alt+Return) on the project opens the details window over the running download:
  the seeder's row shows, with its bar of pieces all held; Escape closes it mid-download.
- Tools > BitTorrents lists the torrent; Delete on it while the project downloads it is refused
  (the torrent stays; the message is dismissed) and the list closes.
- The files arrive byte for byte; the details window opened again shows the piece bar full.
- Exit ends the program cleanly (status 0, no sanitizer report).

The windows are read from screenshots: a piece bar is a run of held (red 80, green 80, blue 255)
and missing (white) pixels.

usage: torrent_windows_e2e.py <tarnwell program>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bittorrent"))
from gui_e2e import Display, Program, first_start  # noqa: E402
import peers  # noqa: E402

TITLE = "Brevlin Tarnwell"
DETAILS = "^BitTorrent download details$"
LIST = "^BitTorrent downloads$"
HELD = (80, 80, 255)
WHITE = (255, 255, 255)
problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
    return cond


def window_shot(d, window, name):
    """A screenshot cut to the window: (path of the cut picture)."""
    shot = d.screenshot(name)
    geo = dict(line.split("=", 1) for line in
               d._xdotool("getwindowgeometry", "--shell", window).split() if "=" in line)
    cut = shot[:-4] + "-window.png"
    subprocess.run(["convert", shot, "-crop", "%sx%s+%s+%s" % (geo["WIDTH"], geo["HEIGHT"], geo["X"], geo["Y"]),
                    "+repage", cut], check=True)
    return cut


def bars(png):
    """The piece bars of a picture: (y, x, width, held fraction, longest held run) of every
    horizontal run of at least 40 held or missing pixels that holds a held one."""
    size = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True,
                          check=True).stdout.split()
    w, h = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    out = []
    for y in range(h):
        row = raw[y * w * 3:(y + 1) * w * 3]
        x = 0
        while x < w:
            start, held, run, longest = x, 0, 0, 0
            while x < w:
                px = tuple(row[x * 3:x * 3 + 3])
                if px == HELD:
                    held += 1
                    run += 1
                    longest = max(longest, run)
                elif px == WHITE:
                    run = 0
                else:
                    break
                x += 1
            if x - start >= 40 and held:
                out.append((y, start, x - start, held / (x - start), longest))
            x += 1
    return out


def main_bar(found):
    """The window's own bar: the widest (the peers' bars lie in a narrower column)."""
    return max(found, key=lambda b: b[2]) if found else None


def peer_bars(found):
    """Bars of peers that hold every piece: solid runs below the window's own bar."""
    top = main_bar(found)
    if not top:
        return []
    return [b for b in found if b[0] > top[0] + 10 and b[2] < top[2] // 2 and b[4] >= 40]


def gone(d, name, seconds):
    """True once no window of that name is shown, within seconds."""
    end = time.monotonic() + seconds
    while d.windows(name) and time.monotonic() < end:
        time.sleep(0.2)
    return not d.windows(name)


def open_torrent_file(d, title, path):
    """Types path into the file dialog named title and accepts it; the details window it opens.
    On a loaded machine the typed path has once not opened the file (the dialog got part of it,
    or got it before its name field took keys): while the dialog stays without the details
    window, the field is emptied and the path typed again, and a picture of each miss is kept."""
    dlg = d.find_window(title, timeout=20)
    for attempt in range(3):
        time.sleep(0.5 + attempt)
        d.key(dlg, "ctrl+a", "BackSpace")
        d.type(dlg, path)
        d.key(dlg, "Return")
        try:
            return d.find_window(DETAILS, timeout=20)
        except RuntimeError:
            pass
        if not d.windows(title):
            return d.find_window(DETAILS, timeout=30)
        d.screenshot("torrent-open-missed-%d" % attempt)
    raise RuntimeError("the file dialog did not open %s" % path)


def find_files(root, name):
    for d, _, names in os.walk(root):
        if name in names:
            return d
    return None


def main(program):
    work = tempfile.mkdtemp(prefix="tw-bt-windows-")
    os.chmod(work, 0o755)
    seed_dir = os.path.join(work, "seed")
    content = peers.make_content(seed_dir, 2)
    torrent = os.path.join(work, "harbour.torrent")
    tracker = peers.Tracker(work, [])
    info_hash = peers.make_torrent(content, torrent, tracker.url, piece_kib=32)
    tracker.close()
    tracker = peers.Tracker(work, [info_hash])
    os.remove(torrent)  # made again for this tracker's port
    peers.make_torrent(content, torrent, tracker.url, piece_kib=32)
    seeder = None
    home = os.path.join(work, "home")
    try:
        # A slow seeder (about 20 s for the 2 MiB): the windows meet the download under way.
        seeder = peers.Peer("transmission", torrent, seed_dir, os.path.join(work, "seeder"), True,
                            uplimit_kb=100)
        peers.wait_until(lambda: tracker.seeders_started() >= 1, 60, "the seeder's announce")
        with Display() as d:
            code, out = first_start(program, home, d)
            check(code == 0, "first start: exit status %s\n%s" % (code, out))
            p = Program(program, home, d)
            try:
                win = d.find_window(TITLE)
                time.sleep(1)
                # File > Torrent File...: the fifth item from the menu's end.
                d.key(win, "alt+f")
                time.sleep(0.5)
                d.key(win, "Up", "Up", "Up", "Up", "Up", "Return")
                details = open_torrent_file(d, "Open BitTorrent file", torrent)
                time.sleep(1)
                d.screenshot("torrent-new")
                d.key(details, "alt+d")
                check(gone(d, DETAILS, 20), "the details window stayed after Download")

                # The running download's details: the seeder's row with all its pieces.
                time.sleep(3)
                # The project, in the first folder of the tree.
                d.key(win, "Home", "Right", "Down")
                time.sleep(0.5)
                d.screenshot("torrent-project")
                d.key(win, "alt+Return")
                details = d.find_window(DETAILS, timeout=20)
                seen = None
                end = time.monotonic() + 15
                while time.monotonic() < end and seen is None:
                    time.sleep(0.5)
                    found = bars(window_shot(d, details, "torrent-running"))
                    if main_bar(found) and peer_bars(found):
                        seen = main_bar(found)
                check(seen is not None, "no peer row with a full bar below the window's own")
                check(seen is None or seen[3] < 0.98, "the download was over before the window met it")
                # Closed while the download runs.
                d.key(details, "Escape")
                check(gone(d, DETAILS, 10), "the details window stayed after Escape")

                # Tools > BitTorrents: Delete of the torrent a project downloads is refused.
                d.key(win, "alt+t")
                time.sleep(0.5)
                d.key(win, "Up", "Up", "Up", "Return")
                lst = d.find_window(LIST, timeout=20)
                time.sleep(1)
                # The first row by a click (the list's rows start below its header).
                d._xdotool("mousemove", "--window", lst, "120", "37", "click", "1")
                time.sleep(0.5)
                d.key(lst, "Delete")
                # The question has the list's title: the other window of that name.
                end = time.monotonic() + 10
                while len(d.windows(LIST)) < 2 and time.monotonic() < end:
                    time.sleep(0.2)
                others = [w for w in d.windows(LIST) if w != lst]
                if check(others, "no question before Delete"):
                    time.sleep(0.5)
                    d.screenshot("torrent-list-delete")
                    d.key(others[0], "alt+y")
                    time.sleep(1)
                    d.screenshot("torrent-list-kept")
                    d._xdotool("key", "Return")  # the message: the torrent is kept
                    time.sleep(0.5)
                check(len(d.windows(LIST)) == 1, "the list's question or message stayed open")
                d.key(lst, "Escape")
                check(gone(d, LIST, 10), "the list stayed after Escape")

                # The files arrive; the window shows every piece held.
                def complete():
                    g = find_files(os.path.join(home, "Download"), "big.bin")
                    return g and peers.same_tree(g, content)
                end = time.monotonic() + 60
                while not complete() and time.monotonic() < end:
                    time.sleep(0.5)
                check(complete(), "the downloaded files differ from the seeder's")
                d.key(win, "alt+Return")
                details = d.find_window(DETAILS, timeout=20)
                full = None
                end = time.monotonic() + 10
                while time.monotonic() < end:
                    time.sleep(1)
                    full = main_bar(bars(window_shot(d, details, "torrent-complete")))
                    if full and full[3] > 0.98:
                        break
                check(full is not None and full[3] > 0.98, "the piece bar is not full: %r" % (full,))
                d.key(details, "Escape")
                time.sleep(0.5)
                d.key(win, "ctrl+q")
                code = p.wait(60)
                output = p.output()
                check(code == 0, "exit status %s\n%s" % (code, output[-3000:]))
                check("Sanitizer" not in output, "sanitizer report:\n" + output[-6000:])
            finally:
                p.kill()
    finally:
        if seeder:
            seeder.close()
        tracker.close()
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
