"""The Project Properties dialog in the real program, driven by keys only, against nginx on
loopback.

A project made from the command line is opened with Alt+Enter; the page tree is reached with
F4 and Shift+Tab and walked with the arrow keys (a screenshot of every page); nodes are chosen
by typing their names, controls reached by their underlined keys: the level is set to 2, the
Archives group is switched off in the tree and a directory keyword is excluded; Enter saves. F5 then downloads the project, and nginx's access log
must hold exactly the files those settings allow.

usage: project_props_e2e.py <tarnwell program>
"""
import os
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
PAGES = 26  # the pages of the tree (categories open their first page; two nodes are pruned)
problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
    return cond


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_site(site):
    links = ["a.html", "b.html", "skip/s.html", "c.zip", "ads/x.html"]
    write(os.path.join(site, "index.html"),
          "<html><body>" + "".join('<a href="%s">%s</a>\n' % (l, l) for l in links) + "</body></html>")
    write(os.path.join(site, "a.html"), '<html><body><a href="deep.html">deep</a></body></html>')
    write(os.path.join(site, "deep.html"), '<html><body><a href="deeper.html">deeper</a></body></html>')
    for name in ("b.html", "skip/s.html", "deeper.html", "ads/x.html"):
        write(os.path.join(site, name), "<html><body>%s</body></html>" % name)
    write(os.path.join(site, "c.zip"), "PK\x05\x06" + "\0" * 18)


def start_nginx(root, port):
    conf = os.path.join(root, "nginx.conf")
    temp = os.path.join(root, "nginx-temp")
    os.makedirs(temp)
    write(conf, """worker_processes 1;
daemon off;
pid %(r)s/nginx.pid;
error_log %(r)s/nginx-error.log;
events { worker_connections 64; }
http {
  access_log %(r)s/access.log;
  client_body_temp_path %(t)s; proxy_temp_path %(t)s; fastcgi_temp_path %(t)s;
  uwsgi_temp_path %(t)s; scgi_temp_path %(t)s;
  server { listen 127.0.0.1:%(p)d; root %(r)s/site; }
}
""" % {"r": root, "t": temp, "p": port})
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_nginx(proc, os.path.join(root, "nginx.pid"), 20, os.path.join(root, "nginx-error.log"))
    return proc


def requested(root):
    paths = set()
    try:
        with open(os.path.join(root, "access.log")) as f:
            for line in f:
                parts = line.split('"')
                if len(parts) > 1 and len(parts[1].split()) >= 2:
                    paths.add(parts[1].split()[1])
    except FileNotFoundError:
        pass
    return paths - {"/robots.txt", "/favicon.ico"}


def main():
    tarnwell = sys.argv[1]
    root = tempfile.mkdtemp(prefix="tw-props-e2e-")
    os.chmod(root, 0o755)  # nginx's worker reads the site
    site = os.path.join(root, "site")
    make_site(site)
    port = free_port()
    nginx = start_nginx(root, port)
    home = os.path.join(root, "home")
    base = "http://127.0.0.1:%d/" % port
    p = None
    try:
        with Display() as d:
            p = Program(tarnwell, home, d, ["/downloadsdelay=0", "/new=url=%s,caption=Props" % base])
            win = d.find_window(TITLE)
            time.sleep(1)
            d.key(win, "alt+Return")
            dlg = d.find_window("Project Properties", timeout=30)
            time.sleep(1)
            # The tree: from the search box one step back. A node is chosen by typing its name
            # into the tree, whose type-ahead starts a new search after a pause between two keys
            # (a loaded machine can stretch one): the names go with no delay between keys.
            d.key(dlg, "F4", "shift+Tab", "Home")
            for n in range(PAGES):
                time.sleep(0.3)
                d.screenshot("props-page-%02d" % n)
                d.key(dlg, "Down")
            # Level 2: the node by its name, the box by its key (which switches it off; Space on
            # again), then its number.
            # (An underlined key clicks its box 100 ms later: wait before the next key.)
            d.key(dlg, "F4", "shift+Tab")
            d.type(dlg, "Level", delay_ms=0)
            time.sleep(0.5)
            d.key(dlg, "alt+l")
            time.sleep(1)
            d.key(dlg, "space")
            time.sleep(1)
            d.key(dlg, "Tab", "ctrl+a")
            d.type(dlg, "2")
            time.sleep(0.3)
            d.screenshot("props-level-set")
            # Archives off: its node's check box.
            d.key(dlg, "F4", "shift+Tab")
            d.type(dlg, "Archives", delay_ms=0)
            time.sleep(0.5)
            d.key(dlg, "space")
            time.sleep(0.3)
            d.screenshot("props-archives-off")
            # An excluded directory keyword: the keyword box by its label's key, then Add (two
            # steps on, past the browse button), which gives the focus back to the box.
            d.key(dlg, "F4", "shift+Tab")
            d.type(dlg, "Directories", delay_ms=0)
            time.sleep(0.5)
            d.key(dlg, "alt+w")
            time.sleep(0.5)
            d.type(dlg, "ads")
            d.key(dlg, "Tab", "Tab", "space")
            time.sleep(0.3)
            d.screenshot("props-directories-set")
            d.key(dlg, "Return")
            deadline = time.monotonic() + 15
            while d.windows("Project Properties") and time.monotonic() < deadline:
                time.sleep(0.2)
            check(not d.windows("Project Properties"), "Enter did not close the dialog")
            d.key(win, "F5")
            expected = {"/", "/a.html", "/b.html", "/skip/s.html", "/deep.html"}
            deadline = time.monotonic() + 180
            last, stable = None, 0
            while time.monotonic() < deadline:
                got = requested(root)
                stable = stable + 1 if got == last else 0
                last = got
                if expected <= got and stable >= 10:
                    break
                time.sleep(0.5)
            d.screenshot("props-downloaded")
            check(requested(root) == expected, "requested %s, expected %s" % (sorted(requested(root)), sorted(expected)))
            p.kill()
    finally:
        if p is not None:
            p.kill()
        nginx.terminate()
        nginx.wait(10)
        if problems:
            print(p.output()[-3000:] if p else "")
        shutil.rmtree(root, ignore_errors=True)
    for text in problems:
        print("FAIL:", text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
