#!/usr/bin/env python3
"""A download folder on a small file system that fills up: the run names the files it could
not write with the Linux path and the free space, ends with the exit status of a full disk,
and no file under a final name is shorter than the server sent it.

The download folder is a tmpfs of a few MB mounted for one run in a mount namespace of its own
(unshare); the files are listed inside that namespace before it goes. A raw socket server sends
a start page linking to files that together do not fit.

Rows:
- the options' minimum free space (default 50 MB) is more than the folder has: the first file
  is refused before it is fetched, with the space there is;
- no minimum free space: files are fetched until the disk is full; those that fit are whole,
  the others are named as not written.

usage: disk_full.py <tarnwell executable>
"""
import os
import re
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading

FILES = {"/f%d.bin" % i: bytes((i * 31 + n) % 251 for n in range(400 * 1024)) for i in range(10)}
INDEX = ("<html><body>" + "".join('<a href="%s">%s</a>' % (p, p) for p in sorted(FILES)) +
         "</body></html>").encode()
TMPFS_SIZE = "3m"
KEY = "SOFTWARE\\Brevlin\\Tarnwell\\Parameters"


def serve(listener):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=answer, args=(conn,), daemon=True).start()


def answer(conn):
    with conn:
        data = b""
        while b"\r\n\r\n" not in data:
            got = conn.recv(4096)
            if not got:
                return
            data += got
        path = data.split(b" ")[1].decode()
        if path in ("/", "/index.html"):
            body, kind = INDEX, b"text/html"
        elif path in FILES:
            body, kind = FILES[path], b"application/octet-stream"
        else:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                     b"Connection: close\r\n\r\n" % (kind, len(body)) + body)


def set_dword(home, name, value):
    con = sqlite3.connect(os.path.join(home, "settings", "registry.db"))
    with con:
        con.execute("INSERT OR REPLACE INTO reg_values(root, path, name, type, data) VALUES (1, ?, ?, 4, ?)",
                    (KEY, name, struct.pack("<i", value)))
    con.close()


def run_on_tmpfs(program, home, port):
    """Runs one download with <home>/Download a fresh tmpfs; answers the exit status, standard
    error and {relative path: size} of the files in the folder at the end."""
    download = os.path.join(home, "Download")
    os.makedirs(download, exist_ok=True)
    script = ('mount -t tmpfs -o size=%s tmpfs "$0" || exit 99; "$@" 2>"$0.err"; rc=$?; '
              'cd "$0" && find . -type f -printf "%%s %%P\\n"; exit $rc' % TMPFS_SIZE)
    cmd = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, download,
           program, "/donotshow", "/downloadsdelay=0",
           "/new=url=http://127.0.0.1:%d/,caption=Full,level=1,run=true" % port, "/close"]
    if os.geteuid() != 0:
        cmd[1:1] = ["--user", "--map-root-user"]
    env = dict(os.environ, TARNWELL_HOME=home)
    r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=240)
    err = open(download + ".err").read() if os.path.exists(download + ".err") else r.stderr
    files = {}
    for line in r.stdout.splitlines():
        size, _, name = line.partition(" ")
        if size.isdigit() and not name.endswith("Descr.QB3"):
            files[name] = int(size)
    return r.returncode, err, files


def main():
    program = os.path.abspath(sys.argv[1])
    if not shutil.which("unshare"):
        print("unshare is not installed (util-linux)")
        return 1
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(32)
    port = listener.getsockname()[1]
    threading.Thread(target=serve, args=(listener,), daemon=True).start()
    site = "127.0.0.1_3A%d" % port
    problems = []
    work = tempfile.mkdtemp(prefix="tw-diskfull-")
    try:
        for name, disk_space in (("the minimum free space is not there", None),
                                 ("the disk fills up", 0)):
            home = os.path.join(work, name.replace(" ", "-"))
            os.makedirs(home)
            if disk_space is not None:
                # The settings exist once a run has been: a run with nothing to do makes them.
                subprocess.run([program, "/donotshow", "/close"], capture_output=True, timeout=120,
                               env=dict(os.environ, TARNWELL_HOME=home))
                set_dword(home, "DiskSpace", disk_space)
            rc, err, files = run_on_tmpfs(program, home, port)
            saved = {p: s for p, s in files.items() if p.startswith(site + "/f")}
            unwritten = re.findall(r"tarnwell: cannot write (\S+): disk full \(([\d.]+) MB free\)", err)
            print("%-40s exit %d, %d of %d files saved, %d named as not written" %
                  (name, rc, len(saved), len(FILES), len(unwritten)))
            if rc == 99:
                problems.append("%s: the tmpfs could not be mounted: %s" % (name, err[-300:]))
                continue
            if rc != 6:
                problems.append("%s: exit %d, expected 6 (%s)" % (name, rc, err.strip()[-600:]))
            if not unwritten:
                problems.append("%s: no file named as not written: %s" % (name, err.strip()[-600:]))
            for path, free in unwritten:
                if not path.startswith(os.path.join(home, "Download") + "/") or "\\" in path:
                    problems.append("%s: not a Linux path in the download folder: %s" % (name, path))
                if float(free) > 3.0:
                    problems.append("%s: %s MB free on a disk of 3 MB" % (name, free))
            # No lost file passed as saved: what is there under a final name is whole, and
            # nothing named as not written is there.
            for p, size in saved.items():
                want = len(FILES["/" + p.split("/", 1)[1]])
                if size != want:
                    problems.append("%s: %s has %d bytes of %d" % (name, p, size, want))
            for path, _ in unwritten:
                rel = os.path.relpath(path, os.path.join(home, "Download"))
                if rel in saved:
                    problems.append("%s: %s named as not written but there" % (name, rel))
            if disk_space == 0 and not saved:
                problems.append("%s: no file fitted: %s" % (name, err.strip()[-600:]))
            if disk_space == 0 and len(saved) == len(FILES):
                problems.append("%s: every file fitted on a disk of %s" % (name, TMPFS_SIZE))
    finally:
        listener.close()
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
