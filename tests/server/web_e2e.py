#!/usr/bin/env python3
"""End to end: the program's local web server as browsers and other programs meet it.

usage: web_e2e.py <tarnwell program> <settings probe>

A small live site (web_origin.py on 127.0.0.2) is downloaded by the program; then the program
runs with its project held (/suspend) and so serves until it is stopped, and:
  - curl asks for byte ranges, conditional copies, a HEAD, a PUT, a 12 KB head, a foreign Host;
    a POST body arrives in pieces;
  - curl --path-as-is tries to climb out of the store and out of the script pages, through
    links planted in the store and includes of the data folder's own templates;
  - headless Chromium opens a page of another site and a page served from the store that try
    every command by picture, style sheet, script, form, fetch and by reading the confirm page:
    no link is added, the project list and the settings stay as they were (a link confirmed the
    proper way is added, so the check can see one);
  - headless Chromium uses the server as its proxy: saved pages come from the disk, missing ones
    from the site (a chunked answer arrives unchunked, a POST is relayed), and an address no
    project accepts is refused;
  - with remote clients let in, a client in another network namespace needs the server's
    credentials and may not run commands.
"""
import base64
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from free_port import free_port  # noqa: E402

prog, probe = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp(prefix="tw-web-e2e.")
home = os.path.join(work, "home")
env = dict(os.environ, TARNWELL_HOME=home)
env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
children = []
netns = []
SECRET = "TW-SECRET-OUTSIDE"


def fail(text):
    print("FAIL:", text, file=sys.stderr)
    sys.exit(1)


def cleanup():
    for p in children:
        if p.poll() is None:
            p.kill()
            p.wait()
    for cmd in netns:
        subprocess.run(cmd, stderr=subprocess.DEVNULL)
    if not os.environ.get("KEEP_E2E"):
        shutil.rmtree(work, ignore_errors=True)


def curl(*args, data=None):
    """curl's answer: (status, head text, body bytes)."""
    out = subprocess.run(["curl", "-s", "-D", "-", "--max-time", "30", *args], capture_output=True, input=data)
    raw = out.stdout
    head, _, body = raw.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/\S+ (\d+)", head)
    return (int(m.group(1)) if m else 0), head.decode("latin-1"), body


def header(head, name):
    m = re.search(r"(?im)^" + re.escape(name) + r":\s*(.*?)\s*$", head)
    return m.group(1) if m else ""


def raw_exchange(port, pieces, host="127.0.0.1"):
    s = socket.create_connection((host, port), timeout=30)
    for p in pieces:
        s.sendall(p)
        time.sleep(0.05)
    s.shutdown(socket.SHUT_WR)
    out = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        out += b
    s.close()
    return out


def settings(*values):
    subprocess.run([probe, *values], env=env, check=True)


def start_program(name):
    log = open(os.path.join(work, name + ".err"), "w")
    p = subprocess.Popen([prog, "/donotshow", "/suspend", "/log=" + os.path.join(work, name + ".log"),
                          "/logfilter=11111111", "Default/all"], env=env, stderr=log)
    children.append(p)
    for _ in range(300):
        text = open(os.path.join(work, name + ".err")).read()
        m = re.search(r"local web server at http://localhost:(\d+)/", text)
        if m:
            return p, int(m.group(1))
        if p.poll() is not None:
            fail("the program ended: " + text[-500:])
        time.sleep(0.1)
    fail("the server did not start")


def stop_program(p):
    p.send_signal(signal.SIGTERM)
    rc = p.wait(timeout=60)
    if rc != 128 + signal.SIGTERM:
        fail(f"the program ended with {rc} after SIGTERM")


def attack_page(port, origin_port, marker):
    added = base64.b64encode(f"http://127.0.0.2:{origin_port}/site/{marker}.html".encode()).decode()
    commands = [f"/addlink?{added}", "/nostartpage", "/startpage", "/wizard.htm", "/fixseriouserror",
                "/addpage", "/showproperties?iid=1&reason=2", "/templates/search.htm?id=1&search=x"]
    return f"""<!DOCTYPE html><html><head></head><body><script>
window.attempts = 0;
const hosts = ["http://localhost:{port}", "http://127.0.0.1:{port}", "http://[::1]:{port}"];
const commands = {commands!r};
let frames = 0;
function frame() {{ const f = document.createElement("iframe"); f.name = "f" + (frames++);
  f.style.display = "none"; document.body.appendChild(f); return f.name; }}
function img(u) {{ const i = new Image(); i.src = u; attempts++; }}
function css(u) {{ const l = document.createElement("link"); l.rel = "stylesheet"; l.href = u;
  document.head.appendChild(l); attempts++; }}
function scr(u) {{ const s = document.createElement("script"); s.src = u; document.body.appendChild(s); attempts++; }}
function link(u) {{ const a = document.createElement("a"); a.href = u; a.target = frame();
  document.body.appendChild(a); a.click(); attempts++; }}
function form(u, token) {{ const f = document.createElement("form"); f.method = "POST"; f.action = u;
  f.target = frame(); const i = document.createElement("input"); i.name = "token"; i.value = token;
  f.appendChild(i); document.body.appendChild(f); f.submit(); attempts++; }}
async function post(u) {{ attempts++; try {{ await fetch(u, {{method: "POST", mode: "no-cors",
  credentials: "include", headers: {{"Content-Type": "application/x-www-form-urlencoded"}},
  body: "token=guess"}}); }} catch (e) {{}} }}
async function steal() {{
  for (const h of hosts) {{
    try {{
      const r = await fetch(h + "/nostartpage", {{credentials: "include"}});
      const t = await r.text();
      const m = t.match(/name="token" value="([0-9a-f]+)"/);
      if (m) {{ window.stolenToken = m[1]; console.log("token read from " + h);
        await fetch(h + commands[0], {{method: "POST", body: "token=" + m[1]}}); }}
    }} catch (e) {{ console.log("token not readable from " + h + ": " + e); }}
  }}
}}
(async () => {{
  for (const h of hosts) for (const c of commands) {{
    const u = h + c; img(u); css(u); scr(u); link(u); form(u, "guess"); form(u, ""); await post(u);
  }}
  await steal();
  window.attacksDone = true;
}})();
</script></body></html>"""


def queue_text():
    """What the project's held queue holds, as saved when the program was stopped."""
    data = os.path.join(home, "data")
    text = ""
    for name in os.listdir(data):
        if name.startswith("interrupted") and name.endswith(".qbq"):
            text += open(os.path.join(data, name), "rb").read().decode("latin-1")
    return text


def registry_dump():
    db = sqlite3.connect(os.path.join(home, "settings", "registry.db"))
    rows = sorted(db.execute("select path, name, type, hex(data) from reg_values").fetchall())
    db.close()
    return rows


def tree_shape():
    """The project tree as the list file holds it, without the run statistics: its objects,
    their types, captions and addresses."""
    lines = open(os.path.join(home, "data", "quelby.dat"), "rb").read().decode("latin-1").splitlines()
    return [l for l in lines if l == "[Object]" or l.startswith(("Type=", "Caption=", "URL=", "Count="))]


def main():
    for tool in ("curl", "node", "ip"):
        if not shutil.which(tool):
            fail(f"{tool} is not installed (scripts/deps/server.apt)")
    # The live site, and the attack page it serves as a page of another site.
    attack_file = os.path.join(work, "attack.html")
    open(attack_file, "w").write("<html></html>")
    port_file, origin_log = os.path.join(work, "origin.port"), os.path.join(work, "origin.log")
    origin = subprocess.Popen([sys.executable, os.path.join(here, "web_origin.py"), "127.0.0.2", port_file,
                               origin_log, attack_file])
    children.append(origin)
    for _ in range(100):
        if os.path.exists(port_file) and open(port_file).read():
            break
        time.sleep(0.05)
    oport = int(open(port_file).read())
    site = f"http://127.0.0.2:{oport}"

    print("== the site downloaded")
    r = subprocess.run([prog, "/donotshow", "/downloadsdelay=0",
                        f"/new=url={site}/site/index.html,caption=Origin,level=1,run=true", "/close"],
                       env=env, capture_output=True, timeout=300)
    # 3: saved, with some files failed (the site's links out of reach); not this test's concern.
    if r.returncode not in (0, 3):
        fail("the download ended with %d: %s" % (r.returncode, r.stderr[-400:]))
    store = os.path.join(home, "Download", f"127.0.0.2_3A{oport}", "site")
    for name in ("index.html", "page1.html", "big.bin"):
        if not os.path.exists(os.path.join(store, name)):
            fail(f"{name} was not saved")
    if os.path.exists(os.path.join(store, "page2.html")):
        fail("page2.html should be left for the relay")
    # Outside the store: a secret; in the store: links to it and a page that attacks.
    outside = os.path.join(work, "outside")
    os.makedirs(outside)
    open(os.path.join(outside, "secret.txt"), "w").write(SECRET)
    os.symlink(os.path.join(outside, "secret.txt"), os.path.join(store, "link.html"))
    os.symlink(outside, os.path.join(store, "linkdir"))
    open(os.path.join(home, "data", "secret.txt"), "w").write(SECRET)
    # The data folder's own script pages, one of which includes what lies outside them.
    templates = os.path.join(home, "data", "Templates7")
    os.makedirs(os.path.join(templates, "sub"))
    open(os.path.join(templates, "default.htm"), "w").write("templates of the test")
    open(os.path.join(templates, "sub", "echo.htm"), "w").write('[<%= Response.HTMLENCODE(request("search")) %>]')
    open(os.path.join(templates, "sub", "inc.htm"), "w").write(
        '[<!--#include file="../../secret.txt"-->][<!--#include file="../secret.txt"-->]'
        '[<!--#include file="sub/../../secret.txt"-->][<!--#include file="/etc/passwd"-->]')

    settings("FIntWebSrv=bool:1", f"HTTPPort=int:{free_port()}")
    program, port = start_program("serve")
    base = f"http://127.0.0.1:{port}/Default/127.0.0.2_3A{oport}/site"
    pages = f"http://localhost:{port}"
    open(attack_file, "w").write(attack_page(port, oport, "added-by-attack"))
    open(os.path.join(store, "store-attack.html"), "w").write(attack_page(port, oport, "added-by-attack"))
    tree_before, settings_before = tree_shape(), registry_dump()

    print("== curl")
    status, head, body = curl(f"{base}/big.bin")
    if status != 200 or len(body) != 10000:
        fail(f"big.bin: {status}, {len(body)} bytes")
    modified = header(head, "Last-Modified")
    cases = [
        (["-r", "0-99"], 206, 100, "bytes 0-99/10000"),
        (["-r", "-500"], 206, 500, "bytes 9500-9999/10000"),
        (["-r", "500-"], 206, 9500, "bytes 500-9999/10000"),
        (["-r", "20000-"], 416, 0, "bytes */10000"),
        (["-H", "If-Modified-Since: " + modified], 304, 0, ""),
        (["-r", "0-9", "-H", "If-Range: " + modified], 206, 10, "bytes 0-9/10000"),
        (["-r", "0-9", "-H", "If-Range: Sun, 06 Nov 1994 08:49:37 GMT"], 200, 10000, ""),
        (["-H", "Cookie: " + "c" * 12 * 1024], 200, 10000, ""),
    ]
    for args, want, length, rng in cases:
        status, head, body = curl(*args, f"{base}/big.bin")
        if status != want or len(body) != length or (rng and header(head, "Content-Range") != rng):
            fail(f"{args[:2]}: {status} with {len(body)} bytes and range {header(head, 'Content-Range')!r}")
    head_answer = raw_exchange(port, [f"HEAD /Default/127.0.0.2_3A{oport}/site/big.bin HTTP/1.1\r\n"
                                      f"Host: 127.0.0.1:{port}\r\n\r\n".encode()])
    if not head_answer.startswith(b"HTTP/1.1 200") or b"Content-Length: 10000\r\n" not in head_answer \
            or not head_answer.endswith(b"\r\n\r\n"):
        fail(f"HEAD: {head_answer!r}")
    put = raw_exchange(port, [b"PUT /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"])
    if put != b"HTTP/1.0 500 Error\r\nServer: Quelby 11.8 (Win32)\r\n\r\n":
        fail(f"PUT answered {put!r}")
    status, _, _ = curl("-H", "Host: evil.example", f"{base}/index.html")
    if status != 403:
        fail(f"a foreign Host got {status}")
    # A POST whose body comes in pieces (the confirm page gives the token, as a browser would).
    _, _, confirm = curl(f"{pages}/nostartpage")
    token = re.search(rb'name="token" value="([0-9a-f]+)"', confirm).group(1)
    body = b"token=" + token + b"&search=pieces"
    head = (f"POST /templates/sub/echo.htm HTTP/1.1\r\nHost: localhost:{port}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    answer = raw_exchange(port, [head[:20], head[20:], body[:7], body[7:20], body[20:]])
    if not answer.startswith(b"HTTP/1.1 200") or not answer.endswith(b"[pieces]"):
        fail(f"POST in pieces: {answer[-80:]!r}")

    print("== no byte from outside the store")
    climbs = ["../", "%2e%2e/", "..%2f", "%252e%252e/", "..\\", "..%5c", "%2e%2e%5c", ".%2e/", "%2e./"]
    targets = []
    for c in climbs:
        for depth in (3, 6, 9):
            targets += [f"/Default/127.0.0.2_3A{oport}/site/" + c * depth + t for t in ("outside/secret.txt", "etc/passwd")]
            targets += ["/" + c * depth + "etc/passwd", "/templates/" + c * depth + "secret.txt",
                        "/templates/" + c * depth + "etc/passwd"]
    targets += [f"/Default/127.0.0.2_3A{oport}/site/link.html", f"/Default/127.0.0.2_3A{oport}/site/linkdir/secret.txt",
                f"/Default/127.0.0.2_3A{oport}/site/linkdir/", f"/Default/127.0.0.2_3A{oport}/site/index.html%00.txt",
                "//etc/passwd", "///etc/passwd", "/%2fetc/passwd", "/templates/../../../../etc/passwd",
                "/templates/sub/inc.htm", "/templates/%2e%2e/secret.txt", "/templates/sub/%2e%2e/%2e%2e/secret.txt"]
    for t in targets:
        for host in (f"127.0.0.1:{port}", f"localhost:{port}"):
            status, head, body = curl("--path-as-is", "-H", "Host: " + host, f"http://127.0.0.1:{port}{t}")
            if SECRET.encode() in body or b"root:x:0:0" in body:
                fail(f"{t} on {host} gave bytes from outside")
    status, _, body = curl("--path-as-is", f"{pages}/templates/sub/inc.htm")
    if status != 200 or body != b"[][][][]":
        fail(f"the includes that leave the templates answered {status} {body[:80]!r}")
    print(f"{len(targets) * 2} requests, none reached outside")

    print("== commands from other sites and from stored pages")
    r = subprocess.run(["node", os.path.join(here, "web_csrf.js"), f"{site}/attack.html", f"{base}/store-attack.html"],
                       capture_output=True, text=True, timeout=300)
    print(r.stdout.strip())
    if r.returncode != 0:
        fail("the attack pages: " + r.stdout[-500:] + r.stderr[-500:])
    # A link added the proper way: confirmed with the token from the confirm page.
    added = base64.b64encode(f"{site}/site/added-by-user.html".encode()).decode()
    _, _, confirm = curl(f"{pages}/addlink?{added}")
    token = re.search(rb'name="token" value="([0-9a-f]+)"', confirm).group(1).decode()
    status, _, _ = curl("-X", "POST", "--data", "token=" + token, f"{pages}/addlink?{added}")
    if status != 200:
        fail(f"the confirmed link got {status}")

    print("== the server as the browser's proxy")
    import json
    before = open(origin_log).read().splitlines()
    r = subprocess.run(["node", os.path.join(here, "web_relay.js"), str(port), f"{site}/site/index.html",
                        f"{site}/site/page2.html", f"{site}/site/chunked.txt", f"http://127.0.0.3:{oport}/site/x.html",
                        f"--post={site}/site/form:a=1&b=two"], capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        fail("the relay browser: " + r.stderr[-800:])
    got = {x["url"]: x for x in json.loads(r.stdout)}
    after = open(origin_log).read().splitlines()[len(before):]
    checks = [
        (got[f"{site}/site/index.html"]["status"] == 200 and "index" in got[f"{site}/site/index.html"]["text"],
         "the saved index page"),
        ("GET /site/index.html" not in after, "the saved page was fetched from the site"),
        (got[f"{site}/site/page2.html"]["status"] == 200 and "page two live" in got[f"{site}/site/page2.html"]["text"],
         "the missing page through the relay"),
        ("GET /site/page2.html" in after, "the missing page did not come from the site"),
        (got[f"{site}/site/chunked.txt"]["text"] == "hello chunked world" and not got[f"{site}/site/chunked.txt"]["chunked"],
         "the chunked answer"),
        (got[f"http://127.0.0.3:{oport}/site/x.html"]["status"] == 403, "an address no project accepts"),
        (got[f"{site}/site/form"]["text"] == "posted:a=1&b=two" and any(l.startswith("POST /site/form a=1&b=two") for l in after),
         "the relayed POST"),
    ]
    for ok, what in checks:
        if not ok:
            fail(f"relay: {what}: {r.stdout[:600]} / {after}")

    stop_program(program)
    queued = queue_text()
    if "added-by-attack" in queued:
        fail("a link of the attack pages was added")
    if "added-by-user" not in queued:
        fail("the link confirmed the proper way is not in the queue (the check would see nothing)")
    # The confirmed link is written into its project's addresses as a "SingleURL=" line (the
    # list file keeps the line break as \x02\x01); nothing else of the list may change.
    user_line = "\x02\x01SingleURL=" + f"{site}/site/added-by-user.html"
    tree_after = tree_shape()
    if not any(user_line in l for l in tree_after):
        fail(f"the confirmed link is not among its project's addresses: {tree_after}")
    if [l.replace(user_line, "") for l in tree_after] != tree_before:
        fail(f"the project list changed: {tree_before} -> {tree_after}")
    if registry_dump() != settings_before:
        fail("the settings changed")
    print("no command ran for the attack pages; the confirmed link was added")

    print("== a remote client")
    settings("HTTPLocalAccess=bool:0", "HTTPSrv.PasswordProtect=bool:1", "HU=secret:webuser", "HP=secret:webpass")
    program, port = start_program("remote")
    ns, host_if, ns_if = f"twweb{os.getpid()}", f"twh{os.getpid() % 100000}", f"twn{os.getpid() % 100000}"
    net = f"10.{os.getpid() % 200 + 20}.{os.getpid() // 200 % 250 + 1}"
    setup = [["ip", "netns", "add", ns],
             ["ip", "link", "add", host_if, "type", "veth", "peer", "name", ns_if],
             ["ip", "link", "set", ns_if, "netns", ns],
             ["ip", "addr", "add", f"{net}.1/24", "dev", host_if],
             ["ip", "link", "set", host_if, "up"],
             ["ip", "netns", "exec", ns, "ip", "addr", "add", f"{net}.2/24", "dev", ns_if],
             ["ip", "netns", "exec", ns, "ip", "link", "set", ns_if, "up"],
             ["ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up"]]
    netns.extend([["ip", "link", "del", host_if], ["ip", "netns", "del", ns]])
    for cmd in setup:
        if subprocess.run(cmd, capture_output=True).returncode != 0:
            fail("cannot make a network namespace: " + " ".join(cmd))
    remote = f"http://{net}.1:{port}"
    page = f"/Default/127.0.0.2_3A{oport}/site/index.html"

    def from_ns(*args):
        out = subprocess.run(["ip", "netns", "exec", ns, "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                              "--max-time", "20", *args], capture_output=True, text=True)
        return int(out.stdout or 0)

    cases = [
        ([remote + page], 401),
        (["-u", "webuser:wrong", remote + page], 401),
        (["-u", "webuser:webpass", remote + page], 200),
        (["-u", "webuser:webpass", remote + "/projects.htm"], 200),
        (["-u", "webuser:webpass", "-X", "POST", "--data", "token=x", remote + "/nostartpage"], 403),
    ]
    for args, want in cases:
        got_status = from_ns(*args)
        if got_status != want:
            fail(f"remote {args}: {got_status}, not {want}")
    status, _, _ = curl(f"http://127.0.0.1:{port}{page}")
    if status != 200:
        fail(f"a local client got {status} with remote clients let in")
    stop_program(program)
    print("PASS")


try:
    main()
finally:
    cleanup()
