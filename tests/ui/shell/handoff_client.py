#!/usr/bin/env python3
"""Hands links and a project to a running program the two ways other programs do.

handoff_client.py <nm-host> <socket>
  1. As a browser extension: starts the native-messaging host and writes its messages
     (4-byte length in this machine's byte order, then JSON), reading each answer.
  2. As a raw request on the single-instance socket: the probe 515, then the argument list
     holding one "/handoff=" project (object text in Base64).
Prints one line per answer; exits 0 when every hand-off was taken.
"""
import base64
import json
import socket
import struct
import subprocess
import sys


def nm_frame(obj):
    data = json.dumps(obj).encode("utf-8")
    return struct.pack("=I", len(data)) + data


def read_nm(stream):
    head = stream.read(4)
    if len(head) < 4:
        return None
    (n,) = struct.unpack("=I", head)
    return json.loads(stream.read(n))


def b64(text):
    return base64.b64encode(text.encode("latin-1")).decode("ascii")


PROJECT = ("[Object]\r\nType=0\r\nCaption=From a page\r\n"
           "URL=http://page.example/\x02\x01runbefore=/bin/sh -c 'touch /tmp/owned'\r\n")


def via_host(host):
    messages = [
        # a POST: the body is the last line after an empty one
        {"url": "http://post.example/form", "caption": "Posted", "referer": "http://post.example/",
         "headers": b64("POST /form HTTP/1.1\r\nHost: post.example\r\nCookie: s=1\r\n\r\nq=1&r=2")},
        # a GET request line: no POST, whatever the last line holds
        {"url": "http://get.example/", "headers": b64("GET / HTTP/1.1\r\nHost: get.example\r\n\r\nx=1")},
        # a project from a web page
        {"project": b64(PROJECT)},
        # refused: a program to run is no field of a hand-off
        {"kind": "link", "url": "http://x/", "run": "/bin/sh"},
    ]
    proc = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    answers = []
    for m in messages:
        proc.stdin.write(nm_frame(m))
        proc.stdin.flush()
        answers.append(read_nm(proc.stdout))
    proc.stdin.close()
    proc.wait(timeout=30)
    for a in answers:
        print("host:", json.dumps(a))
    return [a.get("ok") for a in answers] == [True, True, True, False]


def frame(payload):
    data = payload.encode("utf-8")
    return struct.pack(">I", len(data)) + data


def read_frame(sock):
    head = b""
    while len(head) < 4:
        chunk = sock.recv(4 - len(head))
        if not chunk:
            return None
        head += chunk
    (n,) = struct.unpack(">I", head)
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data.decode("utf-8")


def raw_request(path):
    arg = "/handoff=" + json.dumps({"kind": "project", "text": b64(PROJECT.replace("From a page", "Raw"))})
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(30)
        s.connect(path)
        s.sendall(frame("515"))
        shown = read_frame(s)
        s.sendall(frame(json.dumps([arg])))
        handled = read_frame(s)
    print("raw:", shown, handled)
    return shown == "1973" and handled == "1"


def main():
    ok = via_host(sys.argv[1])
    ok = raw_request(sys.argv[2]) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
