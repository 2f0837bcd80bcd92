#!/usr/bin/env python3
"""What a user meets when a run cannot do its work, run against the real program:

- download folders that cannot take files (a file in its place, a folder that cannot be made, a
  folder without write permission, a site folder inside it without write permission): the
  message names the folder (the Linux path) and the cause, the exit status is 8, and when the
  folder itself is at fault the server gets no request at all;
- a closed port and a name in the .invalid domain: the run ends (no hang), says why
  ("connection refused", "host not found") and exits 8;
- the closing summary of a crawl with pages the server does not have: files saved and failed
  equal the files on disk and the answers in the server's access log; the project list that run
  leaves holds its outcome, keeps the start's list as its backup and leaves no temporary;
- one program per data folder between the window and a headless run, both ways round.

Rows that need a folder without write permission run the program as "nobody" when the test runs
as root. Any difference is printed and fails the test.

usage: command_line_failures.py <tarnwell executable>
"""
import fcntl
import http.server
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

NOBODY = 65534
# Far beyond what a few attempts at a dead address take; the fault this guards against waited
# minutes.
RUN_LIMIT = 90
# The export once went missing in about one run of eight: each run is a chance to see it.
EXPORT_RUNS = 6

PAGES = {
    "/": b'<html><body><a href="a.html">a</a> <a href="gone.html">gone</a> '
         b'<a href="missing.html">missing</a> <img src="p.png"> '
         b'<a href="http://elsewhere.invalid/x.html">off the site</a> '
         b'<a href="http://elsewhere.invalid/y.html#part">off the site</a></body></html>',
    "/a.html": b'<html><body><a href="/">home</a> <a href="missing.html">again</a> '
               b'<a href="http://elsewhere.invalid/x.html#other">the same again</a></body></html>',
    "/p.png": b"\x89PNG\r\n\x1a\n",
    "/slow": b'<html><body>' + b"".join(b'<a href="/a.html?%d">%d</a>' % (i, i) for i in range(6)) +
             b'</body></html>',
}
GONE = {"/gone.html": 410}
# "/slow" is answered once this is set (or after a minute): a run on it holds its data folder
# while the test tries a second program.
RELEASE = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log = []  # (path, status) of every request
    lock = threading.Lock()

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/slow":
            RELEASE.wait(60)
        body = PAGES.get(path)
        status = 200 if body is not None else GONE.get(path, 404)
        with Handler.lock:
            Handler.log.append((self.path, status))
        self.send_response(status)
        self.send_header("Content-Type", "image/png" if path.endswith(".png") else "text/html")
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def log_message(self, *args):
        pass


def requests_since(mark):
    with Handler.lock:
        return Handler.log[mark:]


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def files_on_disk(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder)
                  for d, _, fs in os.walk(folder) for f in fs if f != "Descr.QB3")


def as_user():
    """The user the permission rows run as: nobody when root (root writes anywhere)."""
    return NOBODY if os.geteuid() == 0 else None


def give(path, user):
    if user is not None:
        os.chown(path, user, user)


# Folder rows: how the home folder is prepared, the words of the message, whether the server
# may see requests. The project's download folder is <home>/Download.
def prepare_file(home, user, port):
    with open(os.path.join(home, "Download"), "w") as f:
        f.write("not a folder")


def prepare_unwritable(home, user, port):
    os.mkdir(os.path.join(home, "Download"))
    give(os.path.join(home, "Download"), user)
    os.chmod(os.path.join(home, "Download"), 0o555)


def prepare_cannot_make(home, user, port):
    # The data folder is there; the home folder takes no new folder.
    os.chmod(home, 0o555)


def prepare_site_unwritable(home, user, port):
    # The download folder takes files, the site's folder in it does not.
    site = os.path.join(home, "Download", "127.0.0.1_3A%d" % port)
    os.makedirs(site)
    give(os.path.join(home, "Download"), user)
    os.chmod(site, 0o555)


FOLDER_CASES = [
    # name, preparation, words of the message ({home}: the home folder), requests allowed
    ("file instead of folder", prepare_file, "the download folder {home}/Download is a file, not a folder", False),
    ("no write permission", prepare_unwritable, "cannot write to the download folder {home}/Download: Permission denied", False),
    ("cannot be made", prepare_cannot_make, "the download folder {home}/Download does not exist and cannot be made: Permission denied", False),
    ("site folder without write permission", prepare_site_unwritable,
     "tarnwell: cannot write {home}/Download/127.0.0.1_3A{port}/default.htm: permission denied", True),
]

# Dead addresses: URL ({port}: a closed port), the reason printed
DEAD_CASES = [
    ("http://127.0.0.1:{port}/", "connection refused"),
    ("http://nothing-here.invalid/", "host not found"),
]


def run(program, home, args, user=None, timeout=RUN_LIMIT):
    env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
    kw = {}
    if user is not None:
        kw = dict(user=user, group=user, extra_groups=[])
    return subprocess.run([program, "/donotshow", "/downloadsdelay=0"] + args, env=env,
                          capture_output=True, text=True, timeout=timeout, **kw)


def new_home(work, user):
    home = tempfile.mkdtemp(dir=work)
    os.chmod(home, 0o755)
    for d in ("data", "settings"):
        os.makedirs(os.path.join(home, d))
    for d in (home, os.path.join(home, "data"), os.path.join(home, "settings")):
        give(d, user)
    return home


def lock_held(path):
    try:
        fd = os.open(path, os.O_RDWR)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except OSError:
        return True
    finally:
        os.close(fd)


def wait_for(cond, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.1)
    return False


def main():
    program = sys.argv[1]
    problems = []
    work = tempfile.mkdtemp(prefix="tw-failures-")
    os.chmod(work, 0o755)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/" % port
    user = as_user()
    try:
        for name, prepare, words, may_request in FOLDER_CASES:
            home = new_home(work, user)
            prepare(home, user, port)
            words = words.format(home=home, port=port)
            mark = len(Handler.log)
            r = run(program, home, ["/new=url=%s,level=1,run=true" % url, "/close"], user)
            seen = requests_since(mark)
            if r.returncode != 8:
                problems.append("%s: exit %d, expected 8 (%s)" % (name, r.returncode, r.stderr.strip()[-400:]))
            if words not in r.stderr:
                problems.append("%s: message %r lacks %r" % (name, r.stderr.strip()[-600:], words))
            if seen and not may_request:
                problems.append("%s: the server got %s" % (name, seen))
            if not may_request and os.path.exists(os.path.join(home, "data", "quelby.dat")):
                problems.append("%s: the project list was written" % name)
            print("%-40s exit %d, %d requests" % (name, r.returncode, len(seen)))
            os.chmod(home, 0o755)
        # Neighbour: a download folder that is missing and can be made is made.
        home = new_home(work, user)
        r = run(program, home, ["/new=url=%s,level=0,run=true" % url, "/close"], user)
        if r.returncode != 0 or files_on_disk(os.path.join(home, "Download")) == []:
            problems.append("missing folder that can be made: exit %d (%s)" % (r.returncode, r.stderr.strip()[-400:]))
        print("%-40s exit %d" % ("missing folder that can be made", r.returncode))

        for dead, reason in DEAD_CASES:
            dead = dead.format(port=closed_port())
            home = new_home(work, None)
            try:
                r = run(program, home, ["/new=url=%s,level=1,run=true" % dead, "/close"])
            except subprocess.TimeoutExpired:
                problems.append("%s: the run did not end within %d s" % (dead, RUN_LIMIT))
                continue
            if r.returncode != 8:
                problems.append("%s: exit %d, expected 8 (%s)" % (dead, r.returncode, r.stderr.strip()[-400:]))
            if "tarnwell: %s: %s" % (dead, reason) not in r.stderr:
                problems.append("%s: no %r in %r" % (dead, reason, r.stderr.strip()[-600:]))
            if "1 failed (1 %s)" % reason not in r.stderr:
                problems.append("%s: summary without the reason: %r" % (dead, r.stderr.strip()[-600:]))
            if not re.search(r"errors 1 \(%s: " % reason, r.stderr):
                problems.append("%s: the error count does not name the reason" % dead)
            print("%-40s exit %d" % (dead, r.returncode))

        # The summary against the server's log: every answer of 200 is a file on disk, every
        # other answer a failed file.
        home = new_home(work, None)
        mark = len(Handler.log)
        r = run(program, home, ["/new=url=%s,caption=Site,level=3,run=true" % url, "/close"])
        seen = requests_since(mark)
        ok = {p for p, s in seen if s == 200}
        failed = {p for p, s in seen if s != 200}
        disk = files_on_disk(os.path.join(home, "Download"))
        # The links off the site are refused by the project's rules: two addresses, each
        # counted once however often found.
        if ", 2 skipped by rules, " not in r.stderr:
            problems.append("summary: not 2 skipped by rules: %r" % r.stderr.strip()[-600:])
        m = re.search(r'"Site": (\d+) files? saved, (\d+) failed \((\d+) error status from the server\)',
                      r.stderr)
        if not m:
            problems.append("summary: none in %r" % r.stderr.strip()[-600:])
        elif (int(m.group(1)), int(m.group(2)), int(m.group(3))) != (len(ok), len(failed), len(failed)) \
                or len(disk) != len(ok):
            problems.append("summary %r; the server answered %d with 200 and %d otherwise (%s); "
                            "on disk %s" % (m.group(0), len(ok), len(failed), seen, disk))
        # Files saved and files failed: the run says so in its exit status.
        if r.returncode != 3 or len(ok) != 3 or len(failed) != 2:
            problems.append("summary run: exit %d, requests %s" % (r.returncode, seen))
        print("%-40s exit %d, %s" % ("summary against the access log", r.returncode, m and m.group(0)))
        # The list the run leaves: saved at the start (the new project, not yet run) and at the
        # end (with what the run did); the start's list is kept as the backup, a file of its own,
        # and no temporary is left.
        data = os.path.join(home, "data")
        listed = {}
        for name in ("quelby.dat", "quelby.bak"):
            try:
                listed[name] = open(os.path.join(data, name), "rb").read()
            except OSError as e:
                problems.append("list after the run: %s: %s" % (name, e))
        if len(listed) == 2:
            if listed["quelby.dat"] == listed["quelby.bak"] or b"Site" not in listed["quelby.bak"]:
                problems.append("list after the run: the backup is not the start's list (%d and %d bytes)"
                                % (len(listed["quelby.dat"]), len(listed["quelby.bak"])))
            if os.path.samefile(os.path.join(data, "quelby.dat"), os.path.join(data, "quelby.bak")):
                problems.append("list after the run: the backup is the list's own file")
            for name in listed:
                mode = stat.S_IMODE(os.stat(os.path.join(data, name)).st_mode)
                if mode != 0o600:
                    problems.append("list after the run: %s has mode %o" % (name, mode))
        left = [n for n in os.listdir(data) if n == "quelby.$$$" or n.startswith(".~tw")]
        if left:
            problems.append("list after the run: temporaries left: %s" % left)

        # "/loadandexport=" of a project whose download is over before the run's first look:
        # the export still runs (it was once skipped now and then, the run ending 0).
        home = new_home(work, None)
        env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
        subprocess.run([program, "/donotshow", "/new=url=%sp.png,caption=My,level=0" % url],
                       env=env, capture_output=True, timeout=RUN_LIMIT, check=True)
        for n in range(EXPORT_RUNS):
            out = os.path.join(work, "export%d" % n)
            shutil.rmtree(os.path.join(home, "Download"), ignore_errors=True)
            r = run(program, home, ["/loadandexport=%s;110000100100000" % out, "Default/My", "/close"])
            exported = sum(len(fs) for _, _, fs in os.walk(out))
            if r.returncode != 0 or exported == 0:
                problems.append("loadandexport run %d: exit %d, %d files exported (%s)" % (
                    n, r.returncode, exported, r.stderr.strip()[-400:]))
        print("%-40s %d runs" % ("loadandexport of a short download", EXPORT_RUNS))

        # One program per data folder: a window while a headless run works (paced by the
        # default pause), then a headless run while a window is open.
        home = new_home(work, None)
        env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
        lock = os.path.join(home, "data", "tarnwell.lock")
        headless = subprocess.Popen([program, "/donotshow", "/new=url=%sslow,level=1,run=true" % url,
                                     "/close"], env=env, stderr=subprocess.PIPE, text=True)
        if not wait_for(lambda: lock_held(lock), 60):
            problems.append("headless run: the data folder was never locked")
        window = subprocess.Popen([program], env=env, stderr=subprocess.PIPE, text=True)
        said = []
        reader = threading.Thread(target=lambda: said.extend(window.stderr), daemon=True)
        reader.start()
        words = "another Tarnwell program is using the data folder %s/data" % home
        wait_for(lambda: any(words in line for line in said), 60)
        if not any(words in line for line in said):
            problems.append("window beside a headless run: said %r" % "".join(said)[-400:])
        window.kill()  # it shows a message box until someone answers it
        window.wait()
        RELEASE.set()
        first = headless.communicate(timeout=120)[1]
        if headless.returncode != 0 or "7 files saved" not in first:
            problems.append("headless run beside a window: exit %d (%s)" % (headless.returncode, first.strip()[-300:]))
        print("%-40s window refused, headless exit %d" % ("window beside a headless run", headless.returncode))

        window = subprocess.Popen([program], env=env, stderr=subprocess.DEVNULL)
        try:
            if not wait_for(lambda: lock_held(lock), 60):
                problems.append("window: the data folder was never locked")
            r = subprocess.run([program, "/donotshow", "/new=url=%s,level=0,run=true" % url, "/close"],
                               env=env, capture_output=True, text=True, timeout=RUN_LIMIT)
            if r.returncode != 8 or "another Tarnwell program is using the data folder" not in r.stderr:
                problems.append("headless run beside a window: exit %d (%s)" % (r.returncode, r.stderr.strip()[-300:]))
            print("%-40s exit %d" % ("headless run beside a window", r.returncode))
        finally:
            window.send_signal(signal.SIGTERM)
            try:
                window.wait(timeout=30)
            except subprocess.TimeoutExpired:
                window.kill()
                window.wait()
    finally:
        server.shutdown()
        for d, dirs, _ in os.walk(work):
            for x in dirs:
                try:
                    os.chmod(os.path.join(d, x), 0o755)
                except OSError:
                    pass
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("PROBLEM: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
