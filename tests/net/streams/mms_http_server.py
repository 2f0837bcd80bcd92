#!/usr/bin/env python3
"""A small Windows Media server over HTTP (MMSH) for the client tests.

Serves one ASF file as an on-demand stream: a request without "xPlayStrm=1" is answered with
the ASF header in a "$H" chunk; a play request with "$H", then the data packets in "$D" chunks
(without their trailing zero bytes), then "$E". Every request is logged to stderr.

Usage: mms_http_server.py PORT ASF_FILE
The first folder of the path names what the server does: ok, noend (the connection closes
after the last data packet, without "$E"), live (a broadcast), notwm (an ordinary web page),
plain (the file itself as an ordinary body), asx (a playlist), hang (the connection stays
open, silent, after the last data packet), stall (silent after the first data packet),
splithead (the header in two chunks), badsizes (a header whose packet sizes no stream can
carry).
Prints "ready" once it listens.
"""
import socket
import struct
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, __file__.rsplit("/", 1)[0])
from mms_tcp_server import read_asf  # noqa: E402


def chunk(kind, payload, seq=0):
    return kind + struct.pack("<HIHH", len(payload) + 8, seq, 0, len(payload) + 8) + payload


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        part = conn.recv(4096)
        if not part:
            return None
        data += part
    return data.split(b"\r\n\r\n")[0].decode("latin-1")


def serve(conn, path, head, packets):
    request = read_request(conn)
    if request is None:
        return
    sys.stderr.write(request.replace("\r\n", "\n") + "\n\n")
    target = request.split(" ")[1]
    variant = target.strip("/").split("/")[0]
    play = "xPlayStrm=1" in request
    if variant == "notwm":
        body = b"<html>not a stream</html>"
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n"
                     % len(body) + body)
        return
    if variant == "plain":
        data = open(path, "rb").read()
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\n\r\n" + data)
        return
    if variant == "asx":
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\n\r\n"
                     b"<ASX version=\"3.0\"><Entry><Ref href=\"mms://127.0.0.1/x.wmv\"/></Entry></ASX>")
        return
    features = "broadcast" if variant == "live" else "seekable,stridable"
    conn.sendall(("HTTP/1.0 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n"
                  "Server: Cougar/9.01.01.3814\r\n"
                  "Pragma: no-cache,client-id=3735928559,features=\"%s\"\r\n"
                  "Cache-Control: no-cache\r\n\r\n" % features).encode())
    if variant == "splithead":
        conn.sendall(chunk(b"$H", head[:100]) + chunk(b"$H", head[100:]))
    elif variant == "badsizes":
        props = head.find(bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365"))
        bad = bytearray(head)
        struct.pack_into("<II", bad, props + 92, 70000, 80000)
        conn.sendall(chunk(b"$H", bytes(bad)))
    else:
        conn.sendall(chunk(b"$H", head))
    if not play:
        return
    for i, p in enumerate(packets):
        conn.sendall(chunk(b"$D", p.rstrip(b"\0"), i))
        if variant == "stall":
            break
    if variant in ("hang", "stall"):
        conn.recv(1)
        return
    if variant != "noend":
        conn.sendall(b"$E" + struct.pack("<HIHH", 8, 0, 0, 8))


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    head, packets = read_asf(path)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(8)
    print("ready", flush=True)

    def run(conn):
        conn.settimeout(10)
        try:
            serve(conn, path, head, packets)
        except OSError as e:
            sys.stderr.write("connection ended: %s\n" % e)
        finally:
            conn.close()

    while True:
        conn, _ = srv.accept()
        threading.Thread(target=run, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
