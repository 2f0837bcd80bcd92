"""The built-in browser of the real program on a virtual X server, against nginx on loopback (a
plain HTTP server and an HTTPS one with a self-signed certificate) and the program's own local
web server. The program is driven over its automation bus (IBNavigate, a project's Start) and
by keys (xdotool); every step leaves a screenshot.

1. Titles and addresses reach the tabs: a page opened through IBNavigate and saved with Ctrl+S
   (Save Page into the selected project) gets a SavedPages row with the page's title; after Exit the kept tabs
   ("BrowserTabs") hold the addresses the tabs showed.
2. With pop-ups in a new tab ("BrowserPopupBehavior" 2), a page that calls window.open opens the
   new page in a tab of its own (nginx serves it; it is among the kept tabs).
3. The HTTPS server's self-signed certificate is refused: the question is answered No, nginx
   never receives the request, no pixel of the page's colour is shown and the tab shows the
   engine's error page.
4. A project that downloads with the browser, started from the tree (F5), saves a page that grows when scrolled and has a
   "load more" button: the page file is in the project's download folder with its SavedPages
   row (read with the sqlite3 tool) and the project's PNG; headless Chromium shows the saved
   copy from file:// with the text that appeared only after scrolling and after the button.
5. Remembered login pages (their forms report their fields to nginx): on its own host the user
   name comes back; one that now redirects to another host gets nothing, the password field
   there stays empty.

usage: browser_e2e.py <tarnwell program>
"""
import glob
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from gui_e2e import Display, Program, first_start, set_dword, SETTINGS_KEY  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from free_port import free_port  # noqa: E402
from nginx_ready import wait_for_nginx  # noqa: E402

TITLE = "Brevlin Tarnwell"
SERVICE = "com.brevlin.Tarnwell"
MAGENTA = (255, 0, 255)
ALPHA_GREEN = (0xc0, 0xff, 0xc0)  # alpha.html's background
problems = []


def check(cond, text):
    if not cond:
        print("FAIL: " + text.splitlines()[0], flush=True)
        problems.append(text)
    return cond


def wait_for(pred, seconds, step=0.2):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()


PAGES = {
    "alpha.html": "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Harbour Alpha</title></head>"
                  "<body style='background:#c0ffc0'><h1>Alpha quay</h1></body></html>",
    "opener.html": "<!DOCTYPE html><html><head><title>Opener</title></head><body><p>opens a window</p>"
                   "<script>window.open('/popped.html', 'other');</script></body></html>",
    "popped.html": "<!DOCTYPE html><html><head><title>Popped Harbour</title></head>"
                   "<body><h1>Popped</h1></body></html>",
    # The save-page rules click the "load more" elements of a known video site, whose host
    # fragment this path holds.
    "youtube.com/grow.html": """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Growing Harbour</title>
<style>body{margin:0;font:18px sans-serif} p.block{height:1400px;margin:0;border-bottom:2px solid #888}</style>
</head><body><div id="feed"><p class="block">GROW-INITIAL lanterns on the pier</p></div>
<button class="load-more-button" onclick="more()">Load more</button>
<script>
var grown = 0;
function add(text) {
  var p = document.createElement('p'); p.className = 'block'; p.textContent = text;
  document.getElementById('feed').appendChild(p);
}
window.addEventListener('scroll', function () {
  if (grown < 2 && window.scrollY > grown * 1000) {
    grown++; add('GROW-SCROLLED-' + grown + ' boats at the quay');
  }
});
function more() {
  add('GROW-LOADED-MORE nets on the harbour wall');
  var b = document.querySelector('.load-more-button'); b.parentNode.removeChild(b);
}
</script></body></html>""",
}
SECRET = ("<!DOCTYPE html><html><head><title>Secret Harbour</title></head>"
          "<body style='background:#ff00ff'><h1>SECRET-CONTENT</h1></body></html>")
# A login form that reports its fields to its server a few times a second for half a minute (a
# fill comes after the page's load, seconds later on a loaded machine): the remembered page on its
# own host, and the page a remembered login now leads to on another host.
LOGIN = ("<!DOCTYPE html><html><head><title>Login</title></head><body>"
         "<form action='%s' method='get'><input name='user'><input type='password' name='pw'></form><script>"
         "var n = 0; var t = setInterval(function () { var f = document.forms[0];"
         " new Image().src = '/report?user=' + encodeURIComponent(f.user.value) + '&pw=' +"
         " encodeURIComponent(f.pw.value) + '&n=' + (n++); if (n > 99) clearInterval(t); }, 300);"
         "</script></body></html>")
PAGES["login.html"] = LOGIN % "/login.html"
LANDING = LOGIN % "/landing.html"


class Sites:
    """nginx: HTTP on one port (the pages, and a redirect of /login.html to "localhost" on a
    second port), HTTPS with a self-signed certificate on a third."""

    def __init__(self, work):
        self.dir = os.path.join(work, "nginx")
        for sub in ("site", "other", "tls", "tmp"):
            os.makedirs(os.path.join(self.dir, sub))
        for name, text in PAGES.items():
            path = os.path.join(self.dir, "site", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        with open(os.path.join(self.dir, "tls", "secret.html"), "w") as f:
            f.write(SECRET)
        with open(os.path.join(self.dir, "other", "landing.html"), "w") as f:
            f.write(LANDING)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-keyout", os.path.join(self.dir, "key.pem"),
                        "-out", os.path.join(self.dir, "cert.pem")], check=True, capture_output=True)
        self.port, self.other, self.tls = free_port(), free_port(), free_port()
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            if os.geteuid() == 0:
                f.write("user root;\n")
            f.write("""worker_processes 1; daemon off; pid %(d)s/nginx.pid; error_log %(d)s/error.log;
events { worker_connections 64; }
http {
    log_format st '$server_port "$request" $status';
    access_log %(d)s/access.log st;
    client_body_temp_path %(d)s/tmp; proxy_temp_path %(d)s/tmp; fastcgi_temp_path %(d)s/tmp;
    uwsgi_temp_path %(d)s/tmp; scgi_temp_path %(d)s/tmp;
    types { text/html html; }
    add_header Cache-Control no-store;
    server { listen 127.0.0.1:%(p)d; root %(d)s/site;
             location = /redirecting.html { return 302 http://localhost:%(o)d/landing.html; } }
    server { listen 127.0.0.1:%(o)d; root %(d)s/other; location = /report { return 204; } }
    server { listen 127.0.0.1:%(t)d ssl; root %(d)s/tls;
             ssl_certificate %(d)s/cert.pem; ssl_certificate_key %(d)s/key.pem; }
}
""" % {"d": self.dir, "p": self.port, "o": self.other, "t": self.tls})
        self.proc = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-c", conf, "-p", self.dir],
                                     stderr=subprocess.DEVNULL)
        wait_for_nginx(self.proc, os.path.join(self.dir, "nginx.pid"), 20)

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def requests(self, port=None):
        path = os.path.join(self.dir, "access.log")
        lines = open(path).read().splitlines() if os.path.exists(path) else []
        return [line for line in lines if port is None or line.startswith("%d " % port)]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def chromium_show(url):
    """Title and text of a page as headless Chromium shows it."""
    r = subprocess.run(["node", os.path.join(HERE, "..", "dialogs", "add_page_browser.js"), "show", url],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("chromium: " + r.stderr[-2000:])
    return json.loads(r.stdout.strip().splitlines()[-1])


def colour_pixels(png, colour):
    """How many pixels of a picture have exactly that colour."""
    raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    want = bytes(colour)
    return sum(1 for i in range(0, len(raw) - 2, 3) if raw[i:i + 3] == want)


def saved_rows(data):
    """(IID, title, URL, file name) of every SavedPages row of the data folder, read with the
    sqlite3 tool."""
    rows = []
    for db in glob.glob(os.path.join(data, "*.sqlite")):
        iid = os.path.basename(db)[:-len(".sqlite")]
        if not iid.isdigit():
            continue
        r = subprocess.run(["sqlite3", "-readonly", "-json", db, "SELECT Title, URL, FN FROM SavedPages"],
                           capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.strip():
            rows += [(int(iid), x["Title"], x["URL"], x["FN"]) for x in json.loads(r.stdout)]
    return rows


def kept_tabs(home):
    con = sqlite3.connect("file:%s?mode=ro" % os.path.join(home, "settings", "registry.db"), uri=True)
    try:
        row = con.execute("SELECT data FROM reg_values WHERE path=? AND name=?", (SETTINGS_KEY, "BrowserTabs")).fetchone()
    finally:
        con.close()
    if not row:
        return []
    data = row[0] if isinstance(row[0], bytes) else str(row[0]).encode()
    return [t for t in data.decode("utf-8", "replace").split("\t") if t.strip()]


def write_project_list(home, grow_url):
    """One folder with the project that downloads through the browser (IID 1, level 0: its
    page is a starting page and gets the picture; scrolled at most twice)."""
    data = os.path.join(home, "data")
    lines = ["Stream 1.2 File", "ObjectsCount=2", "[Object]", "Type=1", "Text=Harbour", "Dir=", "Expanded=True",
             "Count=1", "[Object]", "Type=0", "IID=1", "Caption=Growing", "URL=" + grow_url, "Lev=0",
             "DownloadWithBrowser=True", "SavePageScroll=2"]
    with open(os.path.join(data, "quelby.dat"), "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def write_remembered_logins(home, urls):
    """"links.dat" with remembered login pages (caption, URL, form action): the form with a
    user name (passwords are never kept), line breaks stored as the bytes 1 (LF) and 2 (CR)."""
    text = ""
    for caption, url, action in urls:
        form = "\r\n".join(["<Form>", "Name=", "StoredFormMethod=get", "StoredFormAction=" + action, "<Value>",
                             "Name=user", "ann", "</Value>", "<Value>", "Name=pw", "</Value>", "</Form>"])
        form = form.replace("\n", "\x01").replace("\r", "\x02")
        text += "\r\n".join(["<Item>", caption, url, form, "</Item>"]) + "\r\n"
    path = os.path.join(home, "data", "links.dat")
    with open(path, "w", newline="") as f:
        f.write(text)
    os.chmod(path, 0o600)


class Bus:
    """A private session bus for the program and a client connection to it."""

    def __init__(self, work):
        log = open(os.path.join(work, "bus.log"), "w")
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=log, text=True, start_new_session=True)
        self.address = self.daemon.stdout.readline().strip()

    def main(self):
        import dbus
        bus = dbus.bus.BusConnection(self.address)
        self.bus = bus
        return dbus.Interface(bus.get_object(SERVICE, "/MainZq"), SERVICE + ".MainZq")

    def project(self, main, iid):
        """The project with that IID."""
        import dbus
        return dbus.Interface(self.bus.get_object(SERVICE, main.GetProjectByIID(dbus.Int32(iid))), SERVICE + ".ZqProject")

    def close(self):
        try:
            os.killpg(self.daemon.pid, 15)
        except OSError:
            pass
        self.daemon.wait()


def connect(bus, seconds=60):
    """The program's main object once it answers on the bus."""
    import dbus
    end = time.monotonic() + seconds
    while True:
        try:
            main = bus.main()
            main.get_dbus_method("Get", "org.freedesktop.DBus.Properties")(SERVICE + ".MainZq", "Version")
            return main
        except dbus.DBusException:
            if time.monotonic() > end:
                raise
            time.sleep(0.3)


def click(d, x, y):
    d._xdotool("mousemove", "--sync", str(x), str(y))
    d._xdotool("click", "1")


def main(program):
    for tool in ("nginx", "openssl", "sqlite3", "node", "/usr/bin/chromium", "dbus-daemon", "convert"):
        if shutil.which(tool) is None:
            raise RuntimeError("missing program: %s (see scripts/deps/browser.apt)" % tool)
    work = tempfile.mkdtemp(prefix="tw-browser-e2e-")
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    web_port = free_port()
    sites = Sites(work)
    bus = Bus(work)
    grow_url = sites.url("youtube.com/grow.html")
    started = time.monotonic()
    try:
        with Display() as d:
            code, out = first_start(program, home, d)
            check(code == 0, "first start: exit status %s\n%s" % (code, out))
            set_dword(home, "HTTPPort", web_port)
            set_dword(home, "BrowserPopupBehavior", 2)
            # The start page would open in the first tab at start-up and be among the kept tabs.
            set_dword(home, "ShowWelcomePage", 0)
            write_project_list(home, grow_url)
            write_remembered_logins(home, [("Login here", sites.url("login.html"), sites.url("login.html")),
                                           ("Login moved", sites.url("redirecting.html"), sites.url("login.html"))])

            # Chromium inside Qt WebEngine frees some objects through a base without a virtual
            # destructor (as tests/support/chromium_sanitizer.cpp says for the test programs).
            env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address, QTWEBENGINE_DISABLE_SANDBOX="1")
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":new_delete_type_mismatch=0"
            p = Program(program, home, d, env=env)
            try:
                win = d.find_window(TITLE)
                main_obj = connect(bus)
                import dbus

                # 1. A page's address and title reach its tab.
                # The first page also starts the browser engine's processes, which on a loaded
                # machine with a checked build has taken more than half a minute.
                main_obj.IBNavigate(sites.url("alpha.html"), dbus.Int32(1))
                check(wait_for(lambda: any("alpha.html" in r for r in sites.requests(sites.port)), 120),
                      "the tab never asked nginx for alpha.html")
                time.sleep(1.5)
                d.screenshot("1-alpha")

                # 2. window.open opens a tab of its own.
                main_obj.IBNavigate(sites.url("opener.html"), dbus.Int32(0))
                check(wait_for(lambda: any("popped.html" in r for r in sites.requests(sites.port)), 60),
                      "the page's new window was never loaded")
                time.sleep(1.5)
                d.screenshot("2-popup-tab")
                check(not d.windows("Popped Harbour"), "the new page opened in a window of its own")

                # 3. A self-signed certificate is refused.
                main_obj.IBNavigate("https://127.0.0.1:%d/secret.html" % sites.tls, dbus.Int32(0))
                box = None
                try:
                    box = d.find_window("^Certificate error$", timeout=60)
                except RuntimeError:
                    pass
                if check(box is not None, "no question about the certificate"):
                    d.screenshot("3-certificate-question")
                    d.key(box, "Escape")
                    check(wait_for(lambda: not d.windows("^Certificate error$"), 10), "the question stayed")
                time.sleep(2)
                shot = d.screenshot("3-certificate-refused")
                check(colour_pixels(shot, MAGENTA) == 0, "the refused page's colour is on the screen")
                check(not any("secret.html" in r for r in sites.requests(sites.tls)),
                      "nginx received the request over the refused connection: %r" % sites.requests(sites.tls))

                # 4. The growing page saved through the browser into its project.
                # Started from the tree (F5): a start over the bus prepares an ordinary run. The
                # tree gets the keyboard, then the project is selected over the bus.
                click(d, 200, 400)
                bus.project(main_obj, 1).SelectInUI()
                time.sleep(0.5)
                d.key(win, "F5")
                data = os.path.join(home, "data")
                row = wait_for(lambda: next((r for r in saved_rows(data) if r[0] == 1 and r[2] == grow_url), None), 60, 0.5)
                d.screenshot("4-grow-saved")
                if check(row is not None, "no SavedPages row for the growing page: %r" % saved_rows(data)):
                    check(row[1] == "Growing Harbour", "the saved page's title is %r" % row[1])
                    pngs = [q for q in glob.glob(os.path.join(home, "Download", "**", "1.png"), recursive=True)]
                    if check(len(pngs) == 1, "the project's picture: %r" % pngs):
                        folder = os.path.dirname(pngs[0])
                        page = os.path.join(folder, row[3].replace("\\", "/"))
                        check(os.path.isfile(page), "the saved page %s is not in the project's folder %s" % (row[3], folder))
                        with open(pngs[0], "rb") as f:
                            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "the picture is no PNG")
                        if os.path.isfile(page):
                            shown = chromium_show("file://" + page)
                            for marker in ("GROW-INITIAL", "GROW-SCROLLED-1", "GROW-SCROLLED-2", "GROW-LOADED-MORE"):
                                check(marker in shown["text"], "the saved copy lacks %s: %r" % (marker, shown))
                            check(shown["title"] == "Growing Harbour", "the saved copy's title: %r" % shown["title"])

                # 1 (titles): Save Page (Ctrl+S in the page) stores the page into the selected
                # project under its tab's title.
                # The keys go to the page once it is drawn (its green on the screen): on a busy
                # machine that takes more than a few seconds, and so does the save.
                main_obj.IBNavigate(sites.url("alpha.html"), dbus.Int32(0))
                check(wait_for(lambda: colour_pixels(d.screenshot("1-alpha-wait"), ALPHA_GREEN) > 10000, 60, 1),
                      "alpha.html was never drawn")
                click(d, 900, 350)
                d.key(win, "ctrl+s")
                alpha = wait_for(lambda: next((r for r in saved_rows(data) if r[2] == sites.url("alpha.html")), None), 60, 0.5)
                d.screenshot("1-alpha-saved")
                if check(alpha is not None, "Ctrl+S saved no row for alpha.html: %r" % saved_rows(data)):
                    check(alpha[1] == "Harbour Alpha", "the tab's title as saved: %r" % alpha[1])

                # 5. Remembered login pages, chosen from Browser > Remembered Pages (the seventh
                # item from the menu's end; its "b" is shared with two other items): on its own
                # host the user name is filled back; the page that now leads to another host
                # gets nothing.
                def remind(downs, name):
                    click(d, 200, 400)  # the tree has the keyboard
                    d.key(win, "alt+b")
                    time.sleep(0.5)
                    d._xdotool("key", *(["Up"] * 7 + ["Right"]))
                    time.sleep(0.5)
                    d.screenshot(name)
                    d._xdotool("key", *(["Down"] * downs + ["Return"]))

                def reports(port):
                    return [r for r in sites.requests(port) if "/report?" in r]

                remind(1, "5-remembered-menu")
                check(wait_for(lambda: any("user=ann&pw=&" in r for r in reports(sites.port)), 60),
                      "the remembered page on its own host was not filled: %r" % reports(sites.port))
                remind(2, "5-remembered-menu-moved")
                check(wait_for(lambda: len(reports(sites.other)) >= 6, 60),
                      "the page on the other host never reported: %r" % sites.requests())
                d.screenshot("5-redirected-login")
                filled = [r for r in reports(sites.other) if "user=&pw=&" not in r]
                check(not filled, "a field was filled on the other host: %r" % filled)

                d.key(win, "ctrl+q")
                code = p.wait(60)
                check(code == 0, "exit status %s" % code)
            finally:
                p.kill()
            # The opener's tab, the pop-up's tab that later showed the refused page, and the tab
            # alpha opened in while the save-page tab was current, which showed the remembered
            # pages last.
            tabs = kept_tabs(home)
            check(tabs == [sites.url("opener.html"), "https://127.0.0.1:%d/secret.html" % sites.tls,
                           "http://localhost:%d/landing.html" % sites.other], "the kept tabs: %r" % tabs)
            out = p.output()
            check("ERROR: AddressSanitizer" not in out and "runtime error:" not in out,
                  "a sanitizer report:\n" + out[-4000:])
    finally:
        bus.close()
        sites.stop()
    print("seconds: %.1f" % (time.monotonic() - started))
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("kept:", work)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
