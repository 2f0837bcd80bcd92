#!/usr/bin/env python3
"""The real program as its own install package, each run in a throwaway home on a virtual X
server (screenshots into the screenshot folder):

- "/S /H" killed with kill -9 at several points: no file lies under its final name with other
  bytes than the package's (SHA-256); a second run completes and leaves no temporary file.
- After the install the desktop knows the program: desktop-file-validate passes on every entry,
  xdg-mime names its type for x.qbq and it as the type's default; the installed program starts
  with its window.
- A "/S /H" install over a running copy (started with a project of its own) makes it save and
  quit first: it ends with 0 and its project list still holds the project. A copy running
  without a window ("/donotshow", downloading from a slow local server) is asked too: it saves
  its queue for the next run and ends as a stopped run does (128 + SIGTERM).
- The wizard driven by keys alone (Return, the marked letters), and "/S" with the wizard shown,
  each install; "--uninstall /S" leaves the home as it was before the install apart from the
  program's settings and data folders.

usage: setup_e2e.py PROGRAM WINDOW_MODULE PACK_TOOL SOURCE_DIR
"""
import hashlib
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gui_e2e import Display  # noqa: E402

SETUP_TITLE = "Brevlin Tarnwell Setup"
PROGRAM_TITLE = "^Brevlin Tarnwell$"
problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
        print("FAIL:", text, flush=True)
    return cond


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def listing(home, skip, above=()):
    """Mode and path of everything below home, without the skipped trees and the folders above
    them (which hold what is kept)."""
    out = []
    for root, dirs, files in os.walk(home):
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, home)
            if any(rel == s or rel.startswith(s + "/") for s in skip):
                continue
            if any(a.startswith(rel + "/") for a in above):
                continue
            out.append("%o %s" % (os.lstat(path).st_mode, rel))
    return sorted(out)


class Home:
    """A throwaway home; the program's own settings and data folders are found after a run."""

    def __init__(self, work, name, d):
        self.path = os.path.join(work, name)
        os.makedirs(self.path)
        self.d = d
        self.inst = os.path.join(self.path, ".local/lib/tarnwell")

    def env(self):
        base = {k: v for k, v in os.environ.items()
                if not k.startswith("XDG_") and k not in ("TARNWELL_HOME", "HOME", "PATH")}
        base["HOME"] = self.path
        base["PATH"] = "/usr/local/bin:/usr/bin:/bin"
        return self.d.env(base)

    def run(self, args, timeout=120):
        return subprocess.run(args, env=self.env(), capture_output=True, text=True, timeout=timeout)

    def start(self, args, log_name):
        log = open(os.path.join(self.path, "..", log_name), "wb")
        return subprocess.Popen(args, env=self.env(), stdout=log, stderr=subprocess.STDOUT)

    def own_folders(self):
        """The program's settings and data folders and the downloads (what an uninstall keeps),
        and the session bus's folder that the window's D-Bus library makes."""
        found = []
        for root, dirs, files in os.walk(self.path):
            for n in dirs:
                if n in ("Brevlin", "Tarnwell") or (n in (".dbus", "Download") and root == self.path):
                    found.append(os.path.relpath(os.path.join(root, n), self.path))
        return found


def make_package(work, program, module, pack, source):
    members = {"libtw_window.so": module}
    for root, _, files in os.walk(os.path.join(source, "data")):
        for name in files:
            path = os.path.join(root, name)
            members[os.path.relpath(path, source)] = path
    package = os.path.join(work, "tarnwell-setup")
    subprocess.run([pack, program, package] + ["%s=%s" % kv for kv in sorted(members.items())],
                   check=True, stdout=subprocess.DEVNULL)
    expected = {name: sha(path) for name, path in members.items()}
    expected["tarnwell"] = sha(program)
    return package, expected


def check_installed(home, expected, name):
    for member, digest in expected.items():
        path = os.path.join(home.inst, member)
        if not check(os.path.exists(path), "%s: %s was not installed" % (name, member)):
            continue
        check(sha(path) == digest, "%s: %s has other bytes than the package's" % (name, member))
    left = [f for f in os.listdir(home.inst) if f.startswith(".~tw")]
    check(not left, "%s: temporary files left: %s" % (name, left))


def killed_then_completed(package, expected, home):
    for delay in (0.3, 0.8, 1.5, 3.0):
        p = home.start([package, "/S", "/H"], "killed.log")
        time.sleep(delay)
        p.send_signal(signal.SIGKILL)
        p.wait()
        if not os.path.isdir(home.inst):
            continue
        for member, digest in expected.items():
            path = os.path.join(home.inst, member)
            if os.path.exists(path):
                check(sha(path) == digest, "killed after %.1f s: %s is half-written under its name" % (delay, member))
    t0 = time.monotonic()
    r = home.run([package, "/S", "/H"])
    print("silent install after the kills: %.2f s" % (time.monotonic() - t0), flush=True)
    check(r.returncode == 0, "the run after the kills: exit %d\n%s" % (r.returncode, r.stderr))
    check_installed(home, expected, "after the kills")


def desktop_knows_the_program(work, home):
    apps = os.path.join(home.path, ".local/share/applications")
    for entry in ("brevlin-tarnwell.desktop", "brevlin-tarnwell-uninstall.desktop"):
        v = home.run(["desktop-file-validate", os.path.join(apps, entry)])
        check(v.returncode == 0 and not v.stdout.strip(), "desktop-file-validate %s: %s" % (entry, v.stdout))
    doc = os.path.join(work, "x.qbq")
    with open(doc, "w") as f:
        f.write("queue")
    q = home.run(["xdg-mime", "query", "filetype", doc])
    check(q.stdout.strip() == "application/x-tarnwell-qbq", "xdg-mime filetype: %r" % q.stdout)
    q = home.run(["xdg-mime", "query", "default", "application/x-tarnwell-qbq"])
    check(q.stdout.strip() == "brevlin-tarnwell.desktop", "xdg-mime default: %r" % q.stdout)


def project_list(home):
    for root, _, files in os.walk(home.path):
        if "quelby.dat" in files:
            return open(os.path.join(root, "quelby.dat"), "rb").read().decode("utf-8", "replace")
    return ""


def install_over(package, home, p, what):
    """A silent install while the program p runs; answers p's exit status, or None when the
    install did not close it."""
    t0 = time.monotonic()
    r = home.run([package, "/S", "/H"], timeout=120)
    print("silent install over %s: %.2f s" % (what, time.monotonic() - t0), flush=True)
    check(r.returncode == 0, "install over %s: exit %d\n%s" % (what, r.returncode, r.stderr))
    try:
        return p.wait(30)
    except subprocess.TimeoutExpired:
        check(False, "%s was not closed by the install" % what)
        p.kill()
        p.wait()
        return None


def over_a_running_copy(package, expected, home, d):
    """The installed program runs with a project of its own; a silent install closes it first."""
    program = os.path.join(home.inst, "tarnwell")
    p = home.start([program, "/new=url=http://127.0.0.1:9/kept,caption=Kept project"], "running-copy.log")
    try:
        d.find_window(PROGRAM_TITLE, timeout=60)
    except RuntimeError:
        check(False, "the installed program showed no window")
        p.kill()
        return
    time.sleep(1.0)
    d.screenshot("setup-installed-program-running")
    code = install_over(package, home, p, "a running copy")
    if code is None:
        return
    check(code == 0, "the running copy ended with %s" % code)
    check("Caption=Kept project" in project_list(home), "the running copy's project was lost")
    check_installed(home, expected, "over a running copy")


class SlowSite(http.server.BaseHTTPRequestHandler):
    """A page that arrives a kilobyte every tenth of a second: a download that outlasts the test."""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(50 << 20))
        self.end_headers()
        try:
            while not self.server.done.is_set():
                self.wfile.write(b"x" * 1024)
                self.wfile.flush()
                self.server.done.wait(0.1)
        except OSError:
            pass

    def log_message(self, *args):
        pass


def over_a_headless_copy(package, expected, home):
    """The installed program runs without a window, downloading; a silent install closes it
    first, and its queue is kept for the next run."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SlowSite)
    server.done = threading.Event()
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    program = os.path.join(home.inst, "tarnwell")
    url = "http://127.0.0.1:%d/slow.bin" % server.server_address[1]
    p = home.start([program, "/donotshow", "/new=url=%s,caption=Headless project,run=true" % url],
                   "headless-copy.log")
    try:
        socket_seen = False
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and p.poll() is None and not socket_seen:
            time.sleep(0.2)
            socket_seen = any(n.endswith(".run-%d" % p.pid) for _, _, files in os.walk(home.d.runtime)
                              for n in files)
        if not check(p.poll() is None, "the run without a window ended early: %s" % p.returncode):
            return
        check(socket_seen, "the run without a window made no socket of its own")
        code = install_over(package, home, p, "a run without a window")
        if code is None:
            return
        check(code == 128 + signal.SIGTERM, "the run without a window ended with %s" % code)
        check("Caption=Headless project" in project_list(home), "the headless run's project was lost")
        queues = [n for _, _, files in os.walk(home.path) for n in files
                  if n.startswith("interrupted") and n.endswith(".qbq")]
        check(queues, "the run without a window kept no queue for the next run")
        check_installed(home, expected, "over a run without a window")
    finally:
        server.done.set()
        server.shutdown()
        server.server_close()
        if p.poll() is None:
            p.kill()
            p.wait()


def wizard_by_keys(package, expected, home, d):
    p = home.start([package], "wizard.log")
    try:
        win = d.find_window(SETUP_TITLE, timeout=60)
    except RuntimeError:
        check(False, "the wizard did not show")
        p.kill()
        return
    time.sleep(1.0)
    d.screenshot("setup-wizard-welcome")
    d.key(win, "Return")
    time.sleep(0.7)
    d.screenshot("setup-wizard-folder")
    d.key(win, "Return")
    time.sleep(0.7)
    # The desktop link is not wanted: Alt+D clears its box.
    d.key(win, "alt+d")
    time.sleep(0.5)
    d.screenshot("setup-wizard-ready")
    d.key(win, "Return")
    # The menu entry is written after every file: then the last page follows.
    entry = os.path.join(home.path, ".local/share/applications/brevlin-tarnwell.desktop")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not os.path.exists(entry):
        time.sleep(0.2)
    time.sleep(2.0)
    d.screenshot("setup-wizard-finish")
    # Alt+R clears "Run ... now"; Return finishes.
    d.key(win, "alt+r")
    time.sleep(0.5)
    d.key(win, "Return")
    try:
        code = p.wait(60)
    except subprocess.TimeoutExpired:
        check(False, "the wizard did not end after Finish")
        d.screenshot("setup-wizard-stuck")
        p.kill()
        return
    check(code == 0, "the wizard ended with %s" % code)
    time.sleep(1.0)
    check(not d.windows(PROGRAM_TITLE), "wizard: the program was started though its box was cleared")
    check_installed(home, expected, "wizard")
    check(not os.path.exists(os.path.join(home.path, "Desktop", "brevlin-tarnwell.desktop")),
          "wizard: the desktop link was made though its box was cleared")
    check(os.path.exists(os.path.join(home.path, ".local/share/applications/brevlin-tarnwell.desktop")),
          "wizard: no menu entry")


def silent_with_the_wizard_shown(package, expected, home, d):
    t0 = time.monotonic()
    r = home.run([package, "/S"], timeout=120)
    print("/S with the wizard shown: %.2f s" % (time.monotonic() - t0), flush=True)
    check(r.returncode == 0, "/S: exit %d\n%s" % (r.returncode, r.stderr))
    check_installed(home, expected, "/S")


def uninstall_restores(home, before, name):
    r = home.run([os.path.join(home.inst, "tarnwell"), "--uninstall", "/S"])
    check(r.returncode == 0, "%s: uninstall exit %d\n%s" % (name, r.returncode, r.stderr))
    kept = home.own_folders()
    print("%s: kept after the uninstall: %s" % (name, kept), flush=True)
    after = listing(home.path, kept, kept)
    check(after == before, "%s: the home differs after the uninstall:\n%s" %
          (name, "\n".join(sorted(set(after) ^ set(before)))))


def main():
    program, module, pack, source = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="tw-setup-e2e-")
    try:
        package, expected = make_package(work, program, module, pack, source)
        with Display() as d:
            home = Home(work, "silent", d)
            os.makedirs(os.path.join(home.path, "Desktop"))
            before = listing(home.path, [])
            killed_then_completed(package, expected, home)
            desktop_knows_the_program(work, home)
            over_a_running_copy(package, expected, home, d)
            over_a_headless_copy(package, expected, home)
            uninstall_restores(home, before, "silent")

            home = Home(work, "wizard", d)
            os.makedirs(os.path.join(home.path, "Desktop"))
            before = listing(home.path, [])
            wizard_by_keys(package, expected, home, d)
            desktop_knows_the_program(work, home)
            silent_with_the_wizard_shown(package, expected, home, d)
            uninstall_restores(home, before, "wizard")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("FAIL:", p)
    print("%d problems" % len(problems))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
