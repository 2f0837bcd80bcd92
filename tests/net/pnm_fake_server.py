#!/usr/bin/env python3
"""A PNM server for the client tests, on 127.0.0.1.

It serves one RealMedia file as a PNM stream: it reads the client's hello (a 384-byte block,
the u16 path length, the path and "y"), answers with the 9-byte greeting, the file's header
chunks each preceded by its u16 length, a challenge block ("L", four bytes, "#", a byte, the
length 64 and the 64 challenge bytes), checks the client's 35-byte answer (0x23 0x00 0x20 and
32 hex digits), waits for the begin byte "B" and sends the file's packets as "Z" packets
(u16 length L, then L bytes: u16 L, u16 sequence, u16 0, u32 time, u8 stream, u8 flags,
payload), then the end mark "E".

Modes make it misbehave (see MODES). The first path segment of the request names the mode of
that connection ("/cut30/clip.rm": mode "cut" after 30 packets); a path without one uses --mode.
Every connection is logged to --log, one line per event.
"""
import argparse
import hashlib
import os
import socket
import struct
import sys
import time

MODES = {
    "normal": "the whole stream",
    "bytewise": "the header and the first packets one byte at a time",
    "silent-first": "no data after the begin byte for the first hello variant",
    "silent": "never any data after the begin byte",
    "cut": "--cut packets, then the connection is closed",
    "stall": "--cut packets, then nothing more while the connection stays open",
    "close-mid-header": "half of the header chunks, then the connection is closed",
    "lying-chunk": "a chunk whose length says more than is sent, then the connection is closed",
    "short-chunk": "a chunk whose length is below its own header",
    "lying-packet": "a packet whose length says more than is sent, then the connection is closed",
    "junk": "bytes between the packets that are neither Z nor E",
    "not-pnm": "an HTTP reply instead of the greeting",
    "mute": "no greeting at all",
}

FIRST_CLIENT_CHALLENGE = b"7c1e4a90b35d2f68e04a9c17d5b3826f"


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def read_rm(path):
    """The header chunks (".RMF" to the DATA chunk header) and the packets of a RealMedia file."""
    data = open(path, "rb").read()
    chunks = []
    at = 0
    while at + 8 <= len(data):
        tag = data[at:at + 4]
        size = struct.unpack(">I", data[at + 4:at + 8])[0]
        if tag == b"DATA":
            chunks.append(data[at:at + 18])
            at += 18
            break
        chunks.append(data[at:at + size])
        at += size
    packets = []
    while at + 12 <= len(data):
        version, length, stream, stamp, group, flags = struct.unpack(">HHHIBB", data[at:at + 12])
        if version != 0 or length < 12:
            break
        packets.append((stream, stamp, flags, data[at + 12:at + length]))
        at += length
    return chunks, packets


def expected_answer(challenge, table, prefix):
    block = bytearray(challenge[-32:] + bytes(16))
    for i in range(48):
        block[i] ^= table[i]
    return hashlib.md5(prefix + bytes(block) + bytes(8)).hexdigest().encode()


class Connection:
    def __init__(self, sock, log):
        self.sock = sock
        self.log = log
        self.buffer = b""

    def read(self, count, timeout=10.0):
        end = time.time() + timeout
        while len(self.buffer) < count:
            self.sock.settimeout(max(0.01, end - time.time()))
            try:
                more = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not more:
                return None
            self.buffer += more
        out, self.buffer = self.buffer[:count], self.buffer[count:]
        return out

    def send(self, data, bytewise=False):
        if not bytewise:
            self.sock.sendall(data)
            return
        for i in range(len(data)):
            self.sock.sendall(data[i:i + 1])
            time.sleep(0.0005)

    def wait_close(self, timeout=10.0):
        self.sock.settimeout(timeout)
        try:
            while self.sock.recv(65536):
                pass
        except OSError:
            pass


def packet_bytes(index, packet):
    stream, stamp, flags, payload = packet
    length = 12 + len(payload)
    return b"Z" + u16(length) + u16(length) + u16(index & 0xFFFF) + u16(0) + u32(stamp) + \
        bytes([stream & 0xFF, flags]) + payload


def serve(conn, args, chunks, packets, table, prefix):
    log = conn.log
    first = conn.read(4)
    if first is None:
        log("closed-before-hello")
        return
    if first[:3] != b"PNA":
        log("not-pnm " + first.decode("latin-1"))
        conn.read(1 << 16, timeout=0.2)
        return
    rest = conn.read(384 - 4)
    if rest is None:
        log("short-hello")
        return
    fixed = first + rest
    variant = 1 if fixed[15:47] == FIRST_CLIENT_CHALLENGE else 2
    length = struct.unpack(">H", conn.read(2))[0]
    path = conn.read(length)
    tail = conn.read(1)
    log("hello variant=%d path=%s tail=%s" % (variant, path.decode("latin-1"), tail.decode("latin-1")))
    mode, cut = args.mode, args.cut
    segment = path.decode("latin-1").split("/")[0] if b"/" in path else ""
    if segment.startswith("cut") and segment[3:].isdigit():
        mode, cut = "cut", int(segment[3:])
    elif segment in MODES:
        mode = segment
    serve_mode(conn, mode, cut, variant, chunks, packets, table, prefix)


def serve_mode(conn, mode, cut, variant, chunks, packets, table, prefix):
    log = conn.log
    if mode == "mute":
        log("mute")
        conn.wait_close(30)
        return
    if mode == "not-pnm":
        conn.send(b"HTTP/1.0 400 Bad Request\r\n\r\n")
        conn.wait_close(2)
        return
    greeting = b"PNA" + bytes([0, 0x0A, 0, 0x14, 0, 2])
    framed = [u16(len(c)) + c for c in chunks]
    if mode == "short-chunk":
        framed[1] = u16(4) + framed[1][2:]
    if mode == "lying-chunk":
        framed[3] = u16(0xFFFF) + framed[3][2:]
    challenge = os.urandom(32).hex().encode()
    block = b"L" + bytes(4) + b"#" + b"\x00" + bytes([64]) + challenge
    header = greeting + b"".join(framed) + block
    if mode == "close-mid-header":
        conn.send(greeting + b"".join(framed)[: len(b"".join(framed)) // 2])
        log("closed-mid-header")
        return
    conn.send(header, bytewise=mode == "bytewise")
    if mode in ("short-chunk", "lying-chunk"):
        log("sent-" + mode)
        if mode == "lying-chunk":
            time.sleep(0.2)
            return
        conn.wait_close(5)
        return
    answer = conn.read(35)
    if answer is None:
        log("no-answer")
        return
    if answer[:3] != b"\x23\x00\x20" or answer[3:] != expected_answer(challenge, table, prefix):
        log("bad-answer " + answer.hex())
        return
    log("answer-ok")
    begin = conn.read(1)
    if begin != b"B":
        log("no-begin")
        return
    log("begin")
    if mode == "silent" or (mode == "silent-first" and variant == 1):
        log("silent")
        conn.wait_close(30)
        return
    count = len(packets)
    if mode in ("cut", "stall"):
        # Cut where the time moves on, so that what follows is newer than what was sent.
        count = min(count, cut)
        while 0 < count < len(packets) and packets[count][1] <= packets[count - 1][1]:
            count += 1
    for i in range(count):
        data = packet_bytes(i, packets[i])
        if mode == "junk" and i % 3 == 1:
            data = b"xy\x01\x00" + data
        if mode == "lying-packet" and i == 5:
            conn.send(b"Z" + u16(60000) + data[3:])
            log("sent-lying-packet")
            time.sleep(0.2)
            return
        if mode == "bytewise" and i < 3:
            for at in range(0, len(data), 7):
                conn.send(data[at:at + 7])
            continue
        conn.send(data)
    if mode == "cut":
        log("cut after %d" % count)
        return
    if mode == "stall":
        log("stalled after %d" % count)
        conn.wait_close(30)
        return
    conn.send(b"E")
    log("end")
    conn.wait_close(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode", default="normal", choices=sorted(MODES))
    parser.add_argument("--cut", type=int, default=10)
    parser.add_argument("--table", required=True, help="the 48-byte answer table, hex")
    parser.add_argument("--prefix", required=True, help="the 8-byte answer prefix, hex")
    args = parser.parse_args()
    table = bytes.fromhex(args.table)
    prefix = bytes.fromhex(args.prefix)
    chunks, packets = read_rm(args.source)

    def log(text):
        with open(args.log, "a") as f:
            f.write(text + "\n")

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(8)
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        log("connection")
        try:
            serve(Connection(sock, log), args, chunks, packets, table, prefix)
        except OSError as e:
            log("error " + str(e))
        finally:
            sock.close()


if __name__ == "__main__":
    sys.exit(main())
