"""A peer that lies: it serves a torrent whose one piece it corrupts, through a tracker of its
own. The program, downloading the torrent headless, must never hold that piece, never count it
in its torrent list file, never report success; every other piece arrives.

Usage: lying_peer.py <tarnwell>"""
import hashlib
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PIECE = 16384
PIECES = 12
BAD = 5


def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, str):
        return bencode(v.encode())
    if isinstance(v, list):
        return b"l" + b"".join(bencode(x) for x in v) + b"e"
    return b"d" + b"".join(bencode(k) + bencode(v[k]) for k in sorted(v)) + b"e"


def recv_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            raise EOFError
        b += c
    return b


def serve_peer(conn, info_hash, data):
    try:
        hs = recv_exact(conn, 68)
        if hs[28:48] != info_hash:
            return
        conn.sendall(b"\x13BitTorrent protocol" + b"\0" * 8 + info_hash + b"-LY0001-liarliarliar")
        conn.sendall(struct.pack(">IB", 3, 5) + b"\xff\xf0")
        while True:
            n = struct.unpack(">I", recv_exact(conn, 4))[0]
            if n == 0:
                continue
            msg = recv_exact(conn, n)
            if msg[0] == 2:
                conn.sendall(struct.pack(">IB", 1, 1))
            elif msg[0] == 6:
                index, begin, length = struct.unpack(">III", msg[1:13])
                block = bytearray(data[index * PIECE + begin:index * PIECE + begin + length])
                if index == BAD:
                    block[0] ^= 0xFF  # the lie
                conn.sendall(struct.pack(">IBII", 9 + len(block), 7, index, begin) + bytes(block))
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


def main():
    program = os.path.abspath(sys.argv[1])
    data = bytes((i * 31 + i // 977) & 255 for i in range(PIECE * PIECES))
    info = {"name": "lie.bin", "length": len(data), "piece length": PIECE,
            "pieces": b"".join(hashlib.sha1(data[i:i + PIECE]).digest()
                               for i in range(0, len(data), PIECE))}
    info_hash = hashlib.sha1(bencode(info)).digest()
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(16)
    peer_port = lsock.getsockname()[1]

    def accept_loop():
        while True:
            try:
                c, _ = lsock.accept()
            except OSError:
                return
            threading.Thread(target=serve_peer, args=(c, info_hash, data), daemon=True).start()
    threading.Thread(target=accept_loop, daemon=True).start()

    class Tracker(BaseHTTPRequestHandler):
        def do_GET(self):
            body = bencode({"interval": 1800,
                            "peers": socket.inet_aton("127.0.0.1") + struct.pack(">H", peer_port)})
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass
    tracker = ThreadingHTTPServer(("127.0.0.1", 0), Tracker)
    threading.Thread(target=tracker.serve_forever, daemon=True).start()
    announce = "http://127.0.0.1:%d/announce" % tracker.server_address[1]
    problems = []
    with tempfile.TemporaryDirectory(prefix="bt-lie-") as work:
        torrent = os.path.join(work, "lie.torrent")
        with open(torrent, "wb") as f:
            f.write(bencode({"announce": announce, "info": info}))
        home = os.path.join(work, "home")
        os.makedirs(home)
        proc = subprocess.Popen([program, "/donotshow", "/new=url=bttp://" + torrent + ",run=true",
                                 "/log=" + os.path.join(home, "run.log"), "/close"],
                                env=dict(os.environ, TARNWELL_HOME=home),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        got = os.path.join(home, "Download", "BitTorrent", "lie.bin")
        # Every honest piece arrives; the program keeps running without the lying one.
        end = time.time() + 60
        while time.time() < end and proc.poll() is None:
            if os.path.exists(got) and os.path.getsize(got) >= PIECE * PIECES:
                with open(got, "rb") as f:
                    body = f.read()
                good = [i for i in range(PIECES) if i != BAD
                        and body[i * PIECE:(i + 1) * PIECE] == data[i * PIECE:(i + 1) * PIECE]]
                if len(good) == PIECES - 1:
                    break
            time.sleep(0.2)
        time.sleep(3)  # time for the program to have taken the lie again, if it would
        if proc.poll() is not None:
            problems.append("the program ended (%d) though a piece never verified" % proc.returncode)
        else:
            proc.send_signal(signal.SIGTERM)
            proc.wait(60)
        with open(os.path.join(home, "run.log"), "rb") as f:
            log = f.read().decode("latin-1")
        if "Download complete" in log:
            problems.append("the download reported success")
        if "Hash error in piece %d" % BAD not in log:
            problems.append("no hash error logged for piece %d" % BAD)
        with open(os.path.join(home, "data", "BTPeers.dat"), "rb") as f:
            lines = dict(l.split("=", 1) for l in f.read().decode("latin-1").split("\r\n")
                         if "=" in l)
        bits = int(lines.get("BitField", "0"), 16)
        held = [i for i in range(PIECES) if bits & (1 << (15 - i))]
        if held != [i for i in range(PIECES) if i != BAD]:
            problems.append("BTPeers.dat holds pieces %r" % held)
        if lines.get("PieceLeft") != "1":
            problems.append("PieceLeft is %r, not 1" % lines.get("PieceLeft"))
    tracker.shutdown()
    lsock.close()
    for p in problems:
        print("FAIL", p)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
