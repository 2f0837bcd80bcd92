#!/usr/bin/env python3
"""A hostile web site for the crawl: traversal names, file:// redirects, redirect loops, an
endless tree, a gzip bomb, lying lengths, endless headers, slow bodies and NUL bytes.

usage: hostile_site.py <port file>   (the port it listens on is written there once it serves)
"""
import os
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from free_port import announce_port, listening_socket  # noqa: E402

# The port is taken before the bomb is made (seconds): nobody else can start on it meanwhile.
s = listening_socket()
MARK = "tw_hostile_escape_marker"

INDEX = ("<html><body>"
         '<a href="/../../../../../../tmp/%s.html">up</a>'
         '<a href="/%%2e%%2e/%%2e%%2e/%%2e%%2e/tmp/%s2.html">encoded up</a>'
         '<a href="/..%%5c..%%5c..%%5ctmp%%5c%s3.html">backslash up</a>'
         '<a href="/disposition">disposition</a>'
         '<a href="/disposition-abs">absolute disposition</a>'
         '<a href="/tofile">file redirect</a>'
         '<a href="/loop/1">loop</a>'
         '<a href="/tree/0">tree</a>'
         '<a href="/bomb.html">bomb</a>'
         '<a href="/lie.html">lie</a>'
         '<a href="/headers">headers</a>'
         '<a href="/slow.html">slow</a>'
         '<a href="/nul.html">nul</a>'
         '<a href="file:///etc/passwd">local file</a>'
         '<img src="file:///etc/hostname">'
         "</body></html>") % (MARK, MARK, MARK)


def bomb_body():
    # About 1 GB of zeros in a small gzip stream.
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = b"\0" * (1 << 20)
    out = [c.compress(chunk) for _ in range(1024)]
    out.append(c.flush())
    return b"".join(out)


BOMB = bomb_body()


def reply(c, status, headers, body=b""):
    head = "HTTP/1.1 %s\r\n" % status
    for k, v in headers:
        head += "%s: %s\r\n" % (k, v)
    if not any(k.lower() == "content-length" for k, _ in headers):
        head += "Content-Length: %d\r\n" % len(body)
    head += "Connection: close\r\n\r\n"
    c.sendall(head.encode("latin-1") + body)


def serve(c):
    try:
        c.settimeout(60)
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 65536:
            d = c.recv(4096)
            if not d:
                return
            data += d
        path = data.split(b" ")[1].decode("latin-1") if b" " in data else "/"
        html = [("Content-Type", "text/html")]
        if path in ("/", "/index.html"):
            reply(c, "200 OK", html, INDEX.encode())
        elif path.startswith("/disposition-abs"):
            reply(c, "200 OK", [("Content-Type", "application/octet-stream"),
                                ("Content-Disposition", 'attachment; filename="/tmp/%s4.bin"' % MARK)], b"x" * 10)
        elif path.startswith("/disposition"):
            reply(c, "200 OK", [("Content-Type", "application/octet-stream"),
                                ("Content-Disposition", 'attachment; filename="../../../../../../tmp/%s5.bin"' % MARK)],
                  b"y" * 10)
        elif path.startswith("/tofile"):
            reply(c, "302 Found", [("Location", "file:///etc/passwd")])
        elif path.startswith("/loop/"):
            n = int(path.rsplit("/", 1)[1] or 0)
            reply(c, "302 Found", [("Location", "/loop/%d" % ((n + 1) % 3))])
        elif path.startswith("/tree/"):
            depth = path.count("/")
            body = "<html><body>%s</body></html>" % "".join(
                '<a href="%s/%d">d</a>' % (path, k) for k in range(3))
            reply(c, "200 OK", html, body.encode())
        elif path.startswith("/bomb"):
            reply(c, "200 OK", html + [("Content-Encoding", "gzip")], BOMB)
        elif path.startswith("/lie"):
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 999999999\r\n"
                      b"Connection: close\r\n\r\n<html><body>short</body></html>")
        elif path.startswith("/headers"):
            c.sendall(b"HTTP/1.1 200 OK\r\n")
            for k in range(10 ** 7):
                c.sendall(b"X-Endless-%d: %s\r\n" % (k, b"h" * 100))
        elif path.startswith("/slow"):
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 30\r\n"
                      b"Connection: close\r\n\r\n")
            for _ in range(30):
                c.sendall(b"s")
                time.sleep(1)
        elif path.startswith("/nul"):
            reply(c, "200 OK", html,
                  b"<html><body>\0<a href=\"/a\0b.html\">n</a>\0\0<a href=\"ok\0.html\">m</a></body></html>")
        else:
            reply(c, "404 Not Found", html, b"<html>no</html>")
    except (OSError, ValueError):
        pass
    finally:
        c.close()


announce_port(sys.argv[1], s.getsockname()[1])
while True:
    conn, _ = s.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
