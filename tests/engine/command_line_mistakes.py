#!/usr/bin/env python3
"""Mistakes on the command line as a user makes them, run against the real program: each row is
a command line, the exit status it must end with and the words its message must hold. A refused
command line starts nothing: no project list and no download folder appear in the data folder.
Rows that must be taken check that the refusal does not reach good input. fetch rows check the
schemes fetch takes and the message of a transfer that broke off. Any difference is printed and
fails the test.

usage: command_line_mistakes.py <tarnwell executable>
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

LIST_FILE = "@list"  # stands for an existing list file of one address

# arguments, exit status, words of the message (None: no "tarnwell:" message expected)
CASES = [
    (["/donotshow", "/bogus"], 2, 'unknown switch "/bogus"'),
    (["/donotshow", "/channels=2", "/closex"], 2, 'unknown switch "/closex"'),
    (["/donotshow", "/new=url=http://127.0.0.1:9/,level=-1,run=true"], 2, "level=-1: not a whole number"),
    (["/donotshow", "/new=url=http://127.0.0.1:9/,level=abc,run=true"], 2, "level=abc: not a whole number"),
    (["/donotshow", "/new=url=http://127.0.0.1:9/,level=,run=true"], 2, "level=: not a whole number"),
    (["/donotshow", "/new=url=http://127.0.0.1:9/,level=99999999999,run=true"], 2, "not a whole number"),
    (["/donotshow", "/new=url=http://127.0.0.1:9/,caption=My,Site,run=true"], 2,
     'unknown item "Site" (a comma ends a /new= item: write a comma inside a caption as "\\,")'),
    (["/donotshow", "/new=url=http://127.0.0.1:9/,depth=3,run=true"], 2, 'unknown item "depth=3"'),
    (["/donotshow", "/new=url=http://127.0.0.1:9/,Caption=X,run=true"], 2, 'item name "Caption" in lower case'),
    (["/donotshow", "/new=caption=X,run=true"], 2, "no url= item"),
    (["/donotshow", "/new=url=,run=true"], 2, "url= names no address"),
    (["/donotshow", "/new=url=htp://127.0.0.1:9/,run=true"], 2, 'the scheme "htp" is not supported'),
    (["/donotshow", "/new=url=gopher://127.0.0.1:9/,run=true"], 2, 'the scheme "gopher" is not supported'),
    (["/donotshow", "/new=url=ht tp://127.0.0.1:9/,run=true"], 2, 'the scheme "ht tp" is not supported'),
    (["/donotshow", "/new=url=http://127.0.0.1:9/,run=yes"], 2, "run=yes: give true or false"),
    (["/donotshow", "/new=list=/nonexistent/list.txt,run=true"], 2, "list=/nonexistent/list.txt: no such file"),
    (["/donotshow", "/new=textfile=/nonexistent/p.txt,run=true"], 2, "textfile=/nonexistent/p.txt: no such file"),
    (["/donotshow", "/nonexistent/queue.qbq"], 2, "/nonexistent/queue.qbq: no such file"),
    # Taken: nothing wrong, nothing started (no run=true, no project named).
    (["/donotshow", "/channels=2", "/downloadsdelay=0", "/speed=3", "/nolog"], 0, None),
    (["/donotshow", "/new=url=http://127.0.0.1:9/,url=warcfile=/tmp/x.warc,caption=My\\, Site,level=3,"], 0, None),
    (["/donotshow", "/new=url=127.0.0.1:9/x,caption=Bare"], 0, None),
    (["/donotshow", "/new=list=" + LIST_FILE + ",folder=Lists"], 0, None),
    (["/donotshow", "--", "/anything"], 0, None),
]

# fetch: URL, exit status, words of the message
FETCH_CASES = [
    ("htp://127.0.0.1:{port}/", 7, 'the scheme "htp" is not supported'),
    ("foo://127.0.0.1:{port}/", 7, 'the scheme "foo" is not supported'),
    ("gopher://127.0.0.1:{port}/", 7, 'the scheme "gopher" is not supported'),
    ("ht tp://127.0.0.1:{port}/", 7, 'the scheme "ht tp" is not supported'),
    ("http://127.0.0.1:{port}/short", 5,
     "the connection closed after 10 of 100 bytes; the server does not allow resuming"),
    ("http://127.0.0.1:{port}/whole", 0, None),
]


# Naming a project of the list (made beforehand by "/new=" without run=true): each form
# selects it, so "/loadandexport=" downloads and exports it; "<folder>/all" starts the folder's
# projects. arguments ("{out}" the export folder), exit status, something downloaded
NAMING_CASES = [
    (["/donotshow", "/loadandexport={out};110000100100000", "Default/My", "/close"], 0, True),
    (["/donotshow", "/loadandexport={out};110000100100000", "default/my", "/close"], 0, True),
    (["/donotshow", "/loadandexport={out};110000100100000", "Default/0", "/close"], 0, True),
    (["/donotshow", "/loadandexport={out};110000100100000", "0", "/close"], 0, True),
    (["/donotshow", "Default/all", "/close"], 0, True),
    (["/donotshow", "Default/My", "/close"], 9, False),
    (["/donotshow", "/loadandexport={out};110000100100000", "Default/Nope", "/close"], 9, False),
    (["/donotshow", "/loadandexport={out};110000100100000", "Other/0", "/close"], 9, False),
]


# The pause between requests: a page of twelve links, with the default pause (about a second
# each) and without; whether a progress line says that the pause limits the speed.
PAUSE_CASES = [
    ([], True),
    (["/downloadsdelay=0"], False),
]


def tree_size(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


# "/links?stall" is answered once this is set (or after a minute): a run on it holds its data
# folder while the test starts a second program.
RELEASE = threading.Event()


class ShortServer:
    """Answers /short with a length of 100 and 10 bytes, then closes (every time, ranges or
    not); /whole with 100 bytes; /links with a page of twelve links (/links?stall once RELEASE is
    set)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                if b" /links?stall " in data:
                    RELEASE.wait(60)
                if b" /links " in data or b" /links?stall " in data:
                    page = b"<html><body>" + b"".join(
                        b'<a href="/whole?%d">%d</a>' % (i, i) for i in range(12)) + b"</body></html>"
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                 b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(page) + page)
                    continue
                body = b"x" * (10 if b" /short " in data else 100)
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + body)


def main():
    program = sys.argv[1]
    problems = []
    work = tempfile.mkdtemp(prefix="tw-cli-")
    server = ShortServer()
    try:
        list_file = os.path.join(work, "list.txt")
        with open(list_file, "w") as f:
            f.write("http://127.0.0.1:9/\n")
        for args, status, words in CASES:
            home = tempfile.mkdtemp(dir=work)
            env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
            args = [a.replace(LIST_FILE, list_file) for a in args]
            r = subprocess.run([program] + args, env=env, capture_output=True, text=True,
                               timeout=60)
            row = " ".join(args)
            if r.returncode != status:
                problems.append("%s: exit %d, expected %d (%s)" % (row, r.returncode, status,
                                                                  r.stderr.strip()[-300:]))
            if words is not None and words not in r.stderr:
                problems.append("%s: message %r lacks %r" % (row, r.stderr.strip(), words))
            if status != 0:
                made = [n for n in ("data/quelby.dat", "Download") if os.path.exists(os.path.join(home, n))]
                if made:
                    problems.append("%s: refused, yet made %s" % (row, made))
            elif words is None and "unknown" in r.stderr:
                problems.append("%s: good input refused: %s" % (row, r.stderr.strip()))
            print("%-100s exit %d" % (row[:100], r.returncode))
        home = os.path.join(work, "named")
        env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
        subprocess.run([program, "/donotshow", "/downloadsdelay=0",
                        "/new=url=http://127.0.0.1:%d/whole,caption=My,level=0" % server.port],
                       env=env, capture_output=True, timeout=60, check=True)
        for n, (args, status, saved) in enumerate(NAMING_CASES):
            out = os.path.join(work, "export%d" % n)
            args = [a.replace("{out}", out) for a in args]
            shutil.rmtree(os.path.join(home, "Download"), ignore_errors=True)
            r = subprocess.run([program, "/downloadsdelay=0"] + args, env=env, capture_output=True,
                               text=True, timeout=120)
            row = " ".join(args)
            if r.returncode != status:
                problems.append("%s: exit %d, expected %d (%s)" % (row, r.returncode, status,
                                                                  r.stderr.strip()[-300:]))
            got = tree_size(os.path.join(home, "Download")) > 0
            if got != saved:
                problems.append("%s: downloaded %s, expected %s (%s)" % (row, got, saved, r.stderr.strip()[-400:]))
            if status == 0:
                # The closing summary: its count is the files on disk (beside the folder's
                # description file), and the file it says to open is there.
                m = re.search(r"(\d+) files? saved", r.stderr)
                on_disk = sum(1 for _, _, fs in os.walk(os.path.join(home, "Download"))
                              for f in fs if f != "Descr.QB3")
                if not m or int(m.group(1)) != on_disk:
                    problems.append("%s: summary %s, %d files on disk" % (row, m and m.group(0), on_disk))
                o = re.search(r"^tarnwell: open (.*)$", r.stderr, re.M)
                if not o or not os.path.isfile(o.group(1)):
                    problems.append("%s: no file to open first: %s" % (row, o and o.group(1)))
            print("%-100s exit %d" % (row[:100], r.returncode))
        for n, (extra, noted) in enumerate(PAUSE_CASES):
            env = dict(os.environ, TARNWELL_HOME=os.path.join(work, "pause%d" % n),
                       QT_QPA_PLATFORM="offscreen")
            args = ["/donotshow"] + extra + [
                "/new=url=http://127.0.0.1:%d/links,level=1,run=true" % server.port, "/close"]
            r = subprocess.run([program] + args, env=env, capture_output=True, text=True,
                               timeout=120)
            said = "limits the speed (/downloadsdelay=0 for none)" in r.stderr
            if r.returncode != 0 or said != noted:
                problems.append("%s: exit %d, pause named %s, expected %s (%s)" % (
                    " ".join(args), r.returncode, said, noted, r.stderr.strip()[-400:]))
            print("%-100s exit %d" % (" ".join(args)[:100], r.returncode))
        # Two starts on one data folder: the second refuses while the first runs (paced by the
        # default pause), and the first ends well.
        env = dict(os.environ, TARNWELL_HOME=os.path.join(work, "twice"), QT_QPA_PLATFORM="offscreen")
        args = ["/donotshow", "/new=url=http://127.0.0.1:%d/links?stall,level=1,run=true" % server.port, "/close"]
        first = subprocess.Popen([program] + args, env=env, stderr=subprocess.PIPE, text=True)
        first.stderr.readline()  # the first line: the run is going
        second = subprocess.run([program] + args, env=env, capture_output=True, text=True, timeout=60)
        RELEASE.set()
        first_err = first.communicate(timeout=120)[1]
        if second.returncode != 8 or "another Tarnwell program is using the data folder" not in second.stderr:
            problems.append("second start on one data folder: exit %d (%s)" % (second.returncode, second.stderr.strip()[-300:]))
        if first.returncode != 0 or "13 files saved" not in first_err:
            problems.append("first start on one data folder: exit %d (%s)" % (first.returncode, first_err.strip()[-300:]))
        print("%-100s exit %d, then %d" % ("two starts on one data folder", second.returncode, first.returncode))
        for url, status, words in FETCH_CASES:
            url = url.format(port=server.port)
            out = os.path.join(work, "out.bin")
            env = dict(os.environ, TARNWELL_HOME=os.path.join(work, "fetch-home"))
            r = subprocess.run([program, "fetch", url, out], env=env, capture_output=True,
                               text=True, timeout=60)
            if r.returncode != status:
                problems.append("fetch %s: exit %d, expected %d (%s)" % (url, r.returncode, status,
                                                                        r.stderr.strip()[-300:]))
            if words is not None and words not in r.stderr:
                problems.append("fetch %s: message %r lacks %r" % (url, r.stderr.strip(), words))
            if status == 0 and os.path.getsize(out) != 100:
                problems.append("fetch %s: %d bytes saved" % (url, os.path.getsize(out)))
            print("fetch %-94s exit %d" % (url, r.returncode))
    finally:
        server.sock.close()
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("PROBLEM: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
