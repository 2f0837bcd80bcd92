#!/usr/bin/env python3
"""A small Windows Media server over TCP (MMS) for the client tests.

Serves one ASF file: answers the client's commands with the server's commands, sends the
ASF header (header object and the data object's own header) in packets of kind 2 after the
read-block answer, and the ASF data packets in packets of kind 4 after the start answer.

Usage: mms_tcp_server.py PORT ASF_FILE [ADDRESS]
The first folder of the path the client opens names what the server does: ok, trim (data
packets sent without their trailing zero bytes), ping (a ping before the data, whose pong is
checked), noend (the connection closes instead of the end-of-stream command), nofile,
password, funneldrop (the funnel is dropped instead of opening the file), split (the header
in three packets).
Prints "ready" once it listens; writes what it saw to stderr.
"""
import socket
import struct
import sys

SESSION = 0xB00BFACE


def command(cid, body=b"", prefix1=0, prefix2=0, seq=0):
    msg = bytearray(48)
    struct.pack_into("<II", msg, 0, 1, SESSION)
    msg[12:16] = b"MMS "
    struct.pack_into("<HH", msg, 36, cid, 4)
    struct.pack_into("<II", msg, 40, prefix1, prefix2)
    msg += body
    while len(msg) % 8:
        msg.append(0)
    length = len(msg) - 16
    struct.pack_into("<I", msg, 8, length)
    struct.pack_into("<I", msg, 16, length // 8)
    struct.pack_into("<I", msg, 20, seq)
    struct.pack_into("<I", msg, 32, length // 8 - 2)
    return bytes(msg)


def packet(seq, kind, flags, payload):
    return struct.pack("<IBBH", seq, kind, flags, len(payload) + 8) + payload


def read_asf(path):
    data = open(path, "rb").read()
    header_size = struct.unpack_from("<Q", data, 16)[0]
    props = data.find(bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365"))
    packet_size = struct.unpack_from("<I", data, props + 92)[0]
    data_size = struct.unpack_from("<Q", data, header_size + 16)[0]
    head = data[:header_size + 50]
    body = data[header_size + 50:header_size + data_size]
    packets = [body[i:i + packet_size] for i in range(0, len(body), packet_size)]
    return head, packets


def recv_exact(conn, n):
    out = b""
    while len(out) < n:
        part = conn.recv(n - len(out))
        if not part:
            raise EOFError
        out += part
    return out


def read_command(conn):
    common = recv_exact(conn, 16)
    if struct.unpack_from("<I", common, 4)[0] != SESSION:
        raise ValueError("not a command")
    rest = recv_exact(conn, struct.unpack_from("<I", common, 8)[0])
    msg = common + rest
    return struct.unpack_from("<H", msg, 36)[0], msg


def serve(conn, head, packets):
    variant = "ok"
    seq = 0
    sent = 0
    while True:
        try:
            cid, msg = read_command(conn)
        except EOFError:
            return
        sys.stderr.write("command 0x%02x seq %d len %d\n" % (cid, struct.unpack_from("<I", msg, 20)[0], len(msg)))
        if cid == 0x01:
            conn.sendall(command(0x01, bytes(40), seq=seq))
        elif cid == 0x18:
            conn.sendall(command(0x15, bytes(40), seq=seq))
        elif cid == 0x02:
            conn.sendall(command(0x02, bytes(8), seq=seq))
        elif cid == 0x05:
            path = msg[56:].decode("utf-16-le").split("\0")[0]
            variant = path.split("/")[0]
            sys.stderr.write("open %s\n" % path)
            if variant == "funneldrop":
                conn.sendall(command(0x03, seq=seq))
                continue
            if variant == "password":
                conn.sendall(command(0x1A, seq=seq))
                continue
            body = bytearray(56)
            # The file flag the client looks at (byte 92 of the message).
            struct.pack_into("<I", body, 92 - 48, 0 if variant == "nofile" else 0x00000002)
            conn.sendall(command(0x06, bytes(body), seq=seq))
        elif cid == 0x15:
            out = command(0x11, bytes(40), seq=seq)
            parts = [head] if variant != "split" else [head[:40], head[40:200], head[200:]]
            for i, part in enumerate(parts):
                flags = 0x0C if i == len(parts) - 1 else 0x04
                out += packet(sent, 2, flags, part)
                sent += 1
            conn.sendall(out)
        elif cid == 0x33:
            conn.sendall(command(0x21, bytes(8), seq=seq))
        elif cid == 0x07:
            conn.sendall(command(0x05, bytes(8), seq=seq))
            if variant == "ping":
                conn.sendall(command(0x1B, seq=seq))
                pong, _ = read_command(conn)
                if pong != 0x1B:
                    sys.stderr.write("no pong\n")
                    return
                sys.stderr.write("pong\n")
                sys.stderr.flush()
            for p in packets:
                if variant == "trim":
                    p = p.rstrip(b"\0")
                conn.sendall(packet(sent, 4, 0, p))
                sent += 1
            if variant == "noend":
                return
            conn.sendall(command(0x1E, bytes(8), seq=seq))
        elif cid == 0x1B:
            pass
        elif cid == 0x0D:
            return
        seq += 1


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    address = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    head, packets = read_asf(path)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((address, port))
    srv.listen(4)
    print("ready", flush=True)
    while True:
        conn, _ = srv.accept()
        conn.settimeout(10)
        try:
            serve(conn, head, packets)
        except (OSError, ValueError, EOFError) as e:
            sys.stderr.write("connection ended: %s\n" % e)
        finally:
            conn.close()


if __name__ == "__main__":
    main()
