"""Real BitTorrent peers on loopback for the client's tests: opentracker behind a front that
records every announce, and seeders or leechers of aria2c, transmission-cli and libtorrent.

Every process started here is ended by the object that started it (by its own process id)."""
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from free_port import free_port  # noqa: E402

SYSTEM_PYTHON = "/usr/bin/python3"  # the interpreter of Debian's python3-libtorrent


def wait_until(pred, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        if pred():
            return
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for " + what)


class Tracker:
    """opentracker, with a front that logs each announce's query and passes it on.

    opentracker sees every announce coming from the front on 127.0.0.1, and takes neither an
    "ip" parameter nor a forwarded-for header: the front remembers the address each announced
    port came from and puts it back into the compact peer lists of the replies. Peers that
    announce to host (an address outside 127.0.0.0/8) are thus listed with that address, which
    transmission-cli needs: it never connects to a peer on 127.0.0.0/8 that a tracker lists."""

    def __init__(self, folder, info_hashes, host=None):
        self.folder = folder
        self.host = host or "127.0.0.1"
        self.port = free_port()
        self.front_port = free_port()
        # Run as root, opentracker takes its folder as its root and drops to "nobody": the
        # whitelist lies in a folder of its own that anyone may read.
        tdir = os.path.join(folder, "opentracker")
        os.makedirs(tdir, exist_ok=True)
        os.chmod(folder, 0o755)
        os.chmod(tdir, 0o755)
        whitelist = os.path.join(tdir, "whitelist")
        with open(whitelist, "w") as f:
            for h in info_hashes:
                f.write(h.lower() + "\n")
        os.chmod(whitelist, 0o644)
        self.log = open(os.path.join(folder, "opentracker.log"), "wb")
        self.proc = subprocess.Popen(
            ["opentracker", "-i", "127.0.0.1", "-p", str(self.port), "-P", str(self.port),
             "-d", tdir, "-w", "whitelist"], stdout=self.log, stderr=subprocess.STDOUT, cwd=tdir)
        self.announces = []  # query dicts
        self.addresses = {}  # announced port: the address its announce came from
        self.lock = threading.Lock()
        tracker = self

        class Front(BaseHTTPRequestHandler):
            def do_GET(self):
                q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query,
                                          keep_blank_values=True, encoding="latin-1")
                with tracker.lock:
                    tracker.announces.append(q)
                    port = q.get("port", [""])[0]
                    if port.isdigit():
                        tracker.addresses[int(port)] = self.client_address[0]
                try:
                    with urllib.request.urlopen(
                            "http://127.0.0.1:%d%s" % (tracker.port, self.path), timeout=10) as r:
                        body = tracker.put_back_addresses(r.read())
                except Exception:
                    body = b"d14:failure reason7:no tracke"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.server = ThreadingHTTPServer((self.host, self.front_port), Front)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        wait_until(lambda: self._answers(), 10, "opentracker")

    def put_back_addresses(self, body):
        """The reply with each 127.0.0.1 of its compact peers replaced by the address that
        peer's port was announced from."""
        m = re.search(rb"5:peers(\d+):", body)
        if not m:
            return body
        start, n = m.end(), int(m.group(1))
        out = bytearray(body[start:start + n])
        with self.lock:
            for i in range(0, n - n % 6, 6):
                came_from = self.addresses.get(int.from_bytes(out[i + 4:i + 6], "big"))
                if out[i:i + 4] == b"\x7f\0\0\x01" and came_from and ":" not in came_from:
                    out[i:i + 4] = socket.inet_aton(came_from)
        return body[:start] + bytes(out) + body[start + n:]

    def _answers(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    @property
    def url(self):
        return "http://%s:%d/announce" % (self.host, self.front_port)

    def events(self, peer_prefix):
        """The announces of peers whose id starts with peer_prefix: (event, left)."""
        with self.lock:
            out = []
            for q in self.announces:
                pid = q.get("peer_id", [""])[0]
                if pid.startswith(peer_prefix):
                    out.append((q.get("event", [""])[0], q.get("left", [""])[0]))
            return out

    def seeders_started(self):
        with self.lock:
            return sum(1 for q in self.announces
                       if q.get("left", [""])[0] == "0" and q.get("event", [""])[0] == "started"
                       and not q.get("peer_id", [""])[0].startswith("-Zq"))

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.proc.terminate()
        self.proc.wait(10)
        self.log.close()


def make_content(folder, total_mb, seed=7):
    """A tree of three files (one of them small, one nested) of total_mb MiB together."""
    root = os.path.join(folder, "content")
    os.makedirs(os.path.join(root, "sub", "deeper"), exist_ok=True)
    total = total_mb << 20
    sizes = [("big.bin", total * 3 // 5), (os.path.join("sub", "mid.bin"), total * 2 // 5 - 1234),
             (os.path.join("sub", "deeper", "small.txt"), 1234)]
    block = hashlib.sha256(str(seed).encode()).digest() * 32768  # 1 MiB of varied bytes
    for name, size in sizes:
        with open(os.path.join(root, name), "wb") as f:
            left, n = size, 0
            while left > 0:
                chunk = block[:min(left, len(block))]
                f.write(bytes([n & 255]) + chunk[1:])  # every MiB differs
                left -= len(chunk)
                n += 1
    return root


def make_torrent(content, out, tracker_url, piece_kib=256):
    exp = {16: 14, 32: 15, 64: 16, 128: 17, 256: 18, 512: 19, 1024: 20}[piece_kib]
    subprocess.run(["mktorrent", "-l", str(exp), "-a", tracker_url, "-o", out, content],
                   check=True, stdout=subprocess.DEVNULL)
    show = subprocess.run(["transmission-show", out], check=True, capture_output=True,
                          text=True).stdout
    for line in show.splitlines():
        if line.strip().startswith("Hash:"):
            return line.split()[1]
    raise RuntimeError("no hash in transmission-show's output")


class Peer:
    """One BitTorrent program seeding (complete data in folder) or leeching into folder."""

    def __init__(self, kind, torrent, folder, workdir, seed, prefix=None, uplimit_kb=None):
        """uplimit_kb: transmission-cli's upload limit in kB/s (a slow seeder), else none."""
        self.kind = kind
        self.port = free_port()
        self.folder = folder
        os.makedirs(workdir, exist_ok=True)
        self.logf = open(os.path.join(workdir, kind + ".log"), "wb")
        if kind == "aria2c":
            cmd = ["aria2c", "--enable-dht=false", "--enable-dht6=false",
                   "--enable-peer-exchange=false", "--bt-enable-lpd=false",
                   "--listen-port=%d" % self.port, "--dir", folder, "--summary-interval=0",
                   "--console-log-level=warn", "--bt-max-peers=0", "--follow-torrent=mem",
                   "--file-allocation=none", "--check-integrity=true"]
            cmd += (["--bt-seed-unverified=false", "--seed-ratio=0.0", "--seed-time=1000"]
                    if seed else ["--seed-time=0"])
            cmd.append(torrent)
        elif kind == "transmission":
            cfg = os.path.join(workdir, "transmission-config")
            os.makedirs(cfg, exist_ok=True)
            with open(os.path.join(cfg, "settings.json"), "w") as f:
                json.dump({"dht-enabled": False, "pex-enabled": False, "lpd-enabled": False,
                           "utp-enabled": False, "port-forwarding-enabled": False,
                           "peer-port": self.port, "encryption": 0,
                           "ratio-limit-enabled": False, "message-level": int(os.environ.get("BT_TRANSMISSION_LOG", "1"))}, f)
            self.done_flag = os.path.join(workdir, "transmission.done")
            script = os.path.join(workdir, "done.sh")
            with open(script, "w") as f:
                f.write("#!/bin/sh\ntouch '%s'\n" % self.done_flag)
            os.chmod(script, 0o755)
            cmd = ["transmission-cli", "-g", cfg, "-w", folder, "-p", str(self.port), "-M", "-et",
                   *(["-u", str(uplimit_kb)] if uplimit_kb else ["-U"]), "-D",
                   "-f", script, torrent]
        elif kind == "libtorrent":
            cmd = [SYSTEM_PYTHON, "-c", LIBTORRENT_PEER, torrent, folder, str(self.port),
                   "seed" if seed else "leech"]
        else:
            raise ValueError(kind)
        self.proc = subprocess.Popen((prefix or []) + cmd, stdout=self.logf, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)

    def finished(self):
        """A leecher is done: aria2c and libtorrent end, transmission runs its script."""
        if self.kind == "transmission":
            return os.path.exists(self.done_flag)
        return self.proc.poll() is not None

    def close(self):
        if self.logf.closed:
            return
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        self.logf.close()


LIBTORRENT_PEER = r'''
import sys, time, libtorrent as lt
torrent, folder, port, mode = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
s = lt.session({"listen_interfaces": "127.0.0.1:%d" % port, "enable_dht": False,
                "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
                "allow_multiple_connections_per_ip": True, "enable_incoming_utp": False,
                "enable_outgoing_utp": False, "announce_to_all_trackers": True,
                "alert_mask": 0})
h = s.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder})
end = time.time() + 600
while time.time() < end:
    st = h.status()
    if mode == "leech" and st.is_seeding:
        sys.exit(0)
    time.sleep(0.2)
sys.exit(1)
'''


def same_tree(a, b):
    """True when the files beneath a and b are the same, byte for byte."""
    def files(root):
        out = {}
        for d, _, names in os.walk(root):
            for n in names:
                p = os.path.join(d, n)
                out[os.path.relpath(p, root)] = p
        return out
    fa, fb = files(a), files(b)
    if sorted(fa) != sorted(fb):
        return False
    for k in fa:
        if subprocess.run(["cmp", "-s", fa[k], fb[k]]).returncode != 0:
            return False
    return True


def rmtree(p):
    shutil.rmtree(p, ignore_errors=True)
