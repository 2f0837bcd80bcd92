#!/usr/bin/env python3
"""A real documentation site, downloaded and then updated: the program asks only for addresses
its pages name.

The CMake manual of the Debian package cmake-doc is served by nginx on loopback, with two
additions: a JSON answer whose strings hold markup with escaped quotes
(href=\\"command/x.html\\"), escaped slashes (manual\\/ctest.1.html) and an absolute address
written with escaped slashes, and a canonical link to a local file (file:///usr/share/...) in
the manual's start page. The run starts at the JSON answer and goes one level on (its pages and
what they embed), so it stays short. The same command runs twice (a download, then an update
run that gets "304 Not Modified" for unchanged files and reads the saved copies' links).

Checked against nginx's access log: every request of both runs names a file the site has (the
site is whole, so an address no page names is one the site lacks: "/%22command/...",
"/file?/usr/share/...", a path with a backslash); the start page keeps its file: link as
written; the saved JSON is still JSON, keeps its escaped quotes, and every link in it names a
saved file.

usage: doc_update_links.py <tarnwell program> [documentation root]
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from free_port import free_port  # noqa: E402
from nginx_ready import wait_for_nginx  # noqa: E402

DOCS_DEFAULT = "/usr/share/doc/cmake-data/html"
CANONICAL = '<link rel="canonical" href="file:///usr/share/doc/cmake-data/html/index.html">'
JSON_NAME = "escaped-links.json"
# Links in the JSON's strings, written as scripts and JSON answers write them. Each names a file
# of the manual.
JSON_LINKED = ["command/add_executable.html", "command/add_library.html", "index.html",
               "_images/GUI-Source-Binary.png", "manual/ctest.1.html", "variable/PROJECT_NAME.html"]


def json_body(port):
    # Written by hand so the escapes are exactly those of real answers.
    return (
        '{"body": "<p><a href=\\"command/add_executable.html\\">add_executable</a> '
        '<a class=\\"ref\\" href=\\"command/add_library.html#normal-libraries\\">add_library</a> '
        '<a href=\\"index.html\\">contents</a> '
        '<img src=\\"_images/GUI-Source-Binary.png\\"></p>",\n'
        ' "next": {"link": "manual\\/ctest.1.html"},\n'
        ' "abs": "http:\\/\\/127.0.0.1:%d\\/variable\\/PROJECT_NAME.html"}\n' % port)


def start_page(docs):
    with open(os.path.join(docs, "index.html"), encoding="utf-8") as f:
        text = f.read()
    return text.replace("<head>", "<head>\n" + CANONICAL, 1)


NGINX_CONF = """\
{user}
worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 128; }}
http {{
    log_format e2e '"$request" $status';
    access_log {work}/access.log e2e;
    # Not modified when the file is not newer than the date asked with.
    if_modified_since before;
    client_body_temp_path {work}/tmp;
    proxy_temp_path {work}/tmp;
    fastcgi_temp_path {work}/tmp;
    uwsgi_temp_path {work}/tmp;
    scgi_temp_path {work}/tmp;
    include /etc/nginx/mime.types;
    gzip on;
    gzip_min_length 20;
    gzip_types text/css application/javascript application/json;
    server {{
        listen 127.0.0.1:{port};
        root {docs};
        location = /index.html {{ root {work}/added; }}
        location = /{json} {{ root {work}/added; }}
    }}
}}
"""


def requests_of(log_text):
    out = []
    for line in log_text.splitlines():
        m = re.match(r'"(\S+) (\S+) [^"]*" (\d+)', line)
        if m:
            out.append((m.group(1), m.group(2), int(m.group(3))))
        elif line.strip():
            out.append(("?", line.strip(), 0))
    return out


def served_file(docs, work, target):
    path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
    if path in ("/index.html", "/" + JSON_NAME):
        return True
    if path.endswith("/"):
        path += "index.html"
    full = os.path.normpath(os.path.join(docs, path.lstrip("/")))
    return full.startswith(docs.rstrip("/") + "/") and os.path.isfile(full)


def main():
    program = os.path.realpath(sys.argv[1])
    docs = os.path.realpath(sys.argv[2] if len(sys.argv) > 2 else DOCS_DEFAULT)
    if not os.path.isfile(os.path.join(docs, "index.html")):
        print("FAIL: no documentation at %s (Debian package cmake-doc)" % docs)
        return 1
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        print("FAIL: nginx is not installed")
        return 1
    work = tempfile.mkdtemp(prefix="tw-doc-update-")
    port = free_port()
    os.makedirs(os.path.join(work, "tmp"))
    os.makedirs(os.path.join(work, "added"))
    with open(os.path.join(work, "added", "index.html"), "w", encoding="utf-8") as f:
        f.write(start_page(docs))
    with open(os.path.join(work, "added", JSON_NAME), "w", encoding="utf-8") as f:
        f.write(json_body(port))
    with open(os.path.join(work, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(user="user root;" if os.getuid() == 0 else "", work=work,
                                  port=port, docs=docs, json=JSON_NAME))
    server = subprocess.Popen([nginx, "-c", os.path.join(work, "nginx.conf"), "-p", work],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    problems = []
    try:
        try:
            wait_for_nginx(server, os.path.join(work, "nginx.pid"), 30)
        except RuntimeError as e:
            print("FAIL: nginx did not start: %s" % e)
            return 1
        home = os.path.join(work, "home")
        env = dict(os.environ, TARNWELL_HOME=home, QT_QPA_PLATFORM="offscreen")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        cmd = [program, "/donotshow", "/downloadsdelay=0", "/channels=4",
               "/new=url=http://127.0.0.1:%d/%s,caption=Doc,level=1,run=true" % (port, JSON_NAME),
               "/close"]
        access = os.path.join(work, "access.log")

        def run(label):
            mark = os.path.getsize(access) if os.path.exists(access) else 0
            started = time.monotonic()
            r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=600)
            # 3: some files failed (the manual names hosts out of reach offline); not this
            # test's concern, the access log is.
            if r.returncode not in (0, 3):
                problems.append("%s: exit %d:\n%s" % (label, r.returncode,
                                                      r.stdout.decode("utf-8", "replace")[-3000:]))
            with open(access, encoding="utf-8", errors="replace") as f:
                f.seek(mark)
                asked = requests_of(f.read())
            print("%s: %d requests, %.1f s" % (label, len(asked), time.monotonic() - started))
            return asked

        first = run("download")
        update = run("update run")
        for label, asked in (("download", first), ("update run", update)):
            wrong = [t for _, t, status in asked
                     if status not in (200, 206, 304) or not served_file(docs, work, t)]
            if wrong:
                problems.append("%s asked for addresses no page names: %s" % (label, wrong[:20]))
        if not any(s == 304 for _, _, s in update):
            problems.append("the update run got no 304: it did not read the saved copies' links")

        site = os.path.join(home, "Download", "127.0.0.1_3A%d" % port)
        index = os.path.join(site, "index.html")
        if not os.path.isfile(index):
            problems.append("the start page was not saved")
        elif CANONICAL.encode() not in open(index, "rb").read():
            problems.append("the start page's file: link was not kept as written")
        saved_json = os.path.join(site, JSON_NAME)
        if not os.path.isfile(saved_json):
            problems.append("the JSON answer was not saved")
        else:
            raw = open(saved_json, encoding="utf-8").read()
            try:
                data = json.loads(raw)
            except ValueError as e:
                data = None
                problems.append("the saved JSON no longer parses (%s): %s" % (e, raw))
            if raw.count('\\"') != json_body(port).count('\\"'):
                problems.append("the saved JSON lost escaped quotes: %s" % raw)
            if data is not None:
                links = re.findall(r'(?:href|src)="([^"]*)"', data["body"])
                links += [data["next"]["link"], data["abs"]]
                if len(links) != len(JSON_LINKED):
                    problems.append("links in the saved JSON: %s" % links)
                for link in links:
                    target = os.path.join(site, urllib.parse.unquote(link.split("#")[0]))
                    if "://" in link or not os.path.isfile(target):
                        problems.append("the saved JSON's link %r names no saved file" % link)
        for name in JSON_LINKED:
            if not os.path.isfile(os.path.join(site, name)):
                problems.append("%s (linked from the JSON) was not saved" % name)
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        if not os.environ.get("KEEP_E2E"):
            shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    if not problems:
        print("PASS: both runs asked only for addresses the pages name; the saved JSON's links "
              "name saved files")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
