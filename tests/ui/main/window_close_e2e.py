"""Closing the real program with its window, on a virtual X server.

- Closing during a download from nginx on loopback keeps the queue; the next start resumes it,
  and no file the first run saved is fetched whole again (nginx's access log). While the
  resumed crawl runs the download monitor is shown (Queue page, connections, the log switched
  on by its menu) in two screenshots.
- A plug-in whose end entry sleeps 30 s: the process ends with exit status 4 (the watchdog's)
  before the sleep is over, and the project list is intact.
- kill -9 at random moments of the settings' save, again and again: every start reads the list
  or its newest backup, and no project is lost.

usage: window_close_e2e.py <tarnwell program> <plug-in whose end entry sleeps 30 s>
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gui_e2e import Display, Program  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from free_port import free_port  # noqa: E402
from nginx_ready import wait_for_nginx  # noqa: E402

TITLE = "Brevlin Tarnwell"
problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
    return cond


def make_site(root, pages):
    for n in range(pages):
        links = "".join('<a href="/p%d.html">p%d</a> ' % ((n * 7 + k) % pages, k) for k in range(1, 6))
        body = "<html><body><h1>Page %d</h1>%s<p>%s</p></body></html>" % (n, links, "x" * 1500)
        with open(os.path.join(root, "p%d.html" % n), "w") as f:
            f.write(body)
    os.rename(os.path.join(root, "p0.html"), os.path.join(root, "index.html"))


class Nginx:
    def __init__(self, work, pages, rate="2k"):
        self.dir = os.path.join(work, "nginx")
        os.makedirs(os.path.join(self.dir, "site"))
        os.makedirs(os.path.join(self.dir, "tmp"))
        make_site(os.path.join(self.dir, "site"), pages)
        self.port = free_port()
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            # Workers run as "nobody" when nginx starts as root, and the work folder is private.
            if os.geteuid() == 0:
                f.write("user root;\n")
            f.write("""worker_processes 1; daemon off; pid %(d)s/nginx.pid; error_log %(d)s/error.log;
events { worker_connections 256; }
http {
    log_format st '"$request" $status $request_completion';
    access_log %(d)s/access.log st;
    client_body_temp_path %(d)s/tmp; proxy_temp_path %(d)s/tmp; fastcgi_temp_path %(d)s/tmp;
    uwsgi_temp_path %(d)s/tmp; scgi_temp_path %(d)s/tmp;
    types { text/html html; }
    if_modified_since before;
    server { listen 127.0.0.1:%(p)d; root %(d)s/site; limit_rate %(r)s; }
}
""" % {"d": self.dir, "p": self.port, "r": rate})
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.proc = subprocess.Popen([nginx, "-c", conf, "-p", self.dir], stderr=subprocess.DEVNULL)
        wait_for_nginx(self.proc, os.path.join(self.dir, "nginx.pid"), 10)

    def log(self):
        path = os.path.join(self.dir, "access.log")
        return open(path).read().splitlines() if os.path.exists(path) else []

    def answered(self, statuses=("200",), since=0):
        """(path, status) of each request from log line number since on answered in full with
        one of the statuses; a reply cut off by the client's close is logged with its status
        too, but not as complete."""
        out = []
        for line in self.log()[since:]:
            m = re.match(r'"GET (\S+) HTTP/[\d.]+" (\d+) OK$', line)
            if m and m.group(2) in statuses:
                out.append((m.group(1), m.group(2)))
        return out

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def close_during_download(program, work, d):
    pages = 120
    site = Nginx(work, pages)
    try:
        home = os.path.join(work, "resume")
        url = "http://127.0.0.1:%d/" % site.port
        p = Program(program, home, d, ["/channels=4", "/downloadsdelay=0",
                                       "/new=url=%s,caption=Slow,level=100,run=true" % url])
        win = d.find_window(TITLE)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and len(site.answered()) < 20:
            time.sleep(0.2)
        d.key(win, "ctrl+q")
        # Downloads are queued: the close asks first. (The close must come while pages are
        # still waiting: on a slow machine anything done before it lets the crawl finish.)
        try:
            box = d.find_window("Confirmation", timeout=20)
        except RuntimeError:
            raise RuntimeError("close during download: no confirmation; %d of %d pages had been "
                               "answered\n%s" % (len(site.answered()), pages, p.output()))
        d.key(box, "Return")
        code = p.wait(120)
        check(code == 0, "close during download: exit status %s\n%s" % (code, p.output()))
        data = os.path.join(home, "data")
        saved = [f for f in os.listdir(data) if re.match(r"interrupted\d+\.qbq$", f)]
        check(saved, "close during download: no queue was kept in %s" % os.listdir(data))
        first = len(site.log())
        # What the first run saved is finished: the next one may ask whether it changed (304)
        # but must not fetch it whole again.
        saved = set()
        for folder, _, files in os.walk(os.path.join(home, "Download")):
            for name in files:
                if name.endswith(".html"):
                    saved.add("/" if name == "index.html" else "/" + name)
        check(saved, "close during download: nothing was saved before the close")

        # The next start resumes; wait until every page was answered and the log is quiet.
        p = Program(program, home, d)
        win = d.find_window(TITLE)
        # The download monitor while the resumed crawl runs: logging switched on by its menu
        # (Monitor, Log, Start Logging), the Queue page beside the projects, then the Log page.
        d.key(win, "alt+m", "l", "l")
        d.key(win, "ctrl+Tab")
        time.sleep(3)
        d.screenshot("window-closing-during-download")
        d.key(win, "alt+m", "g")
        time.sleep(2)
        d.screenshot("monitor-log-during-download")
        deadline = time.monotonic() + 240
        last, quiet_since = -1, time.monotonic()
        while time.monotonic() < deadline:
            n = len(site.log())
            if n != last:
                last, quiet_since = n, time.monotonic()
            paths = {path for path, _ in site.answered(("200", "304"))}
            if len(paths) >= pages and time.monotonic() - quiet_since > 3:
                break
            time.sleep(0.5)
        d.key(win, "ctrl+q")
        box = d.windows("Confirmation")
        if box:
            d.key(box[0], "Return")
        code = p.wait(120)
        check(code == 0, "resumed run: exit status %s\n%s" % (code, p.output()))
        again = sorted({path for path, _ in site.answered(since=first)} & saved)
        check(not again, "resumed run fetched saved files whole again: %s" % again[:10])
        whole = {path for path, _ in site.answered()}
        check(len(whole) >= pages, "the two runs fetched %d of %d pages" % (len(whole), pages))
        check(len(site.log()) > first, "the next start did not resume")
    finally:
        site.stop()


def copy_program(program, folder):
    """The program and its window module in a folder of their own (hard links where possible)."""
    os.makedirs(folder)
    src = os.path.dirname(os.path.abspath(program))
    for name in ("tarnwell", "libtw_window.so"):
        try:
            os.link(os.path.join(src, name), os.path.join(folder, name))
        except OSError:
            shutil.copy2(os.path.join(src, name), os.path.join(folder, name))
    return os.path.join(folder, "tarnwell")


def hanging_plugin(program, plugin, work, d):
    folder = os.path.join(work, "with-plugin")
    prog = copy_program(program, folder)
    os.makedirs(os.path.join(folder, "plug-ins"))
    shutil.copy2(plugin, os.path.join(folder, "plug-ins", "slow_shutdown.so"))
    home = os.path.join(work, "plugin-home")
    p = Program(prog, home, d)
    win = d.find_window(TITLE)
    d.key(win, "ctrl+q")
    t0 = time.monotonic()
    code = p.wait(60)
    elapsed = time.monotonic() - t0
    print("hanging plug-in: exit status %d after %.1f s" % (code, elapsed))
    # Status 4 is the watchdog's: had the plug-in's 30 s run out first, the close would have
    # ended with 0. (The time from the key includes the saves before the watchdog is armed.)
    check(code == 4, "hanging plug-in: exit status %d, not 4\n%s" % (code, p.output()))
    listed = os.path.join(home, "data", "quelby.dat")
    check(os.path.exists(listed) and b"Text=Default" in open(listed, "rb").read(),
          "hanging plug-in: the project list is not intact")


def count_projects(home):
    listed = os.path.join(home, "data", "quelby.dat")
    if not os.path.exists(listed):
        return -1
    return len(re.findall(rb"^Caption=Site \d+\r?$", open(listed, "rb").read(), re.M))


def killed_saves(program, work, d):
    home = os.path.join(work, "killed")
    os.makedirs(home)
    projects = 300
    env = d.env(TARNWELL_HOME=home)
    # One definition per project, each with its own caption "Site n", so that they can be counted.
    args = ["/donotshow"] + ["/new=url=http://127.0.0.1:9/site%d/,caption=Site %d,folder=Many" % (n, n)
                             for n in range(projects)]
    r = subprocess.run([program] + args, env=env, capture_output=True, timeout=300)
    check(count_projects(home) == projects, "killed saves: %d projects made of %d\n%s" %
          (count_projects(home), projects, r.stderr.decode(errors="replace")[-2000:]))
    rng = random.Random(40)
    alive = 0
    for i in range(4):
        p = Program(program, home, d)
        win = d.find_window(TITLE)
        d.key(win, "ctrl+q")
        time.sleep(rng.uniform(0.0, 0.5))
        alive += p.running()
        p.kill(9)
        # Every start reads the list (or its newest backup): a run without a window reads and
        # writes it again.
        r = subprocess.run([program, "/donotshow"], env=env, capture_output=True, timeout=120)
        n = count_projects(home)
        check(n == projects, "after kill -9 number %d: %d projects of %d" % (i + 1, n, projects))
        leftovers = [f for f in os.listdir(os.path.join(home, "data")) if f.endswith(".tmp")]
        if leftovers:
            print("temporaries a kill left (removed by nothing yet):", leftovers)
    # The close takes well over half a second from the key: a kill that finds no process
    # tested nothing.
    print("killed saves: %d of 4 kills hit the closing program" % alive)
    check(alive > 0, "killed saves: every kill came after the program had ended")


def main():
    program, plugin = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tw-window-close-", dir=os.path.dirname(os.path.abspath(program)))
    try:
        with Display() as d:
            for case in (close_during_download, hanging_plugin, killed_saves):
                t0 = time.monotonic()
                if case is hanging_plugin:
                    case(program, plugin, work, d)
                else:
                    case(program, work, d)
                print("%s: %.1f s" % (case.__name__, time.monotonic() - t0), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("FAIL:", p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
