#!/usr/bin/env python3
"""Bookmark stores written by real browsers, and what those browsers hold.

    browser_fixtures.py OUT [BOOKMARKS_HTML]

Makes OUT/home, a user's home folder in which
  - firefox-esr made a fresh profile ("-CreateProfile fixture", in the folder it picks itself)
    and, started headless on it, imported BOOKMARKS_HTML into its places.sqlite, then quit when
    asked over Marionette, exporting its bookmarks as HTML on the way ("autoExportHTML");
  - chromium, started headless on a fresh user data folder (~/.config/chromium), imported the
    same file on its first run ("import_bookmarks_from_file" of its initial preferences, put in
    place for this one run by a bind mount in a private mount namespace) and wrote "Bookmarks".
OUT/running holds places.sqlite and places.sqlite-wal as they were while Firefox ran (the
import still in the log), OUT/firefox_export.html the browser's export.

OUT/expected.json holds what each browser holds, read here without the program: the places
tables through Python's sqlite3 (on a copy, the log applied) and the "Bookmarks" JSON through
Python's json, arranged as the groups the program shows: a group per browser, Firefox's with a
folder per profile holding the menu's contents, then "Bookmarks Toolbar" and "Other Bookmarks"
when they hold anything; Chromium's with the browser's non-empty roots by their names. Only
pages (http, https, ftp) are shown, Firefox's separators are not, and a link without a title
shows its address.

Needs firefox-esr, chromium and unshare/mount (scripts/deps/bookmarks.apt); run as root, or
where unprivileged user namespaces are allowed. Exits 0 when everything was made, else prints
what failed and exits 1.
"""

import configparser
import filecmp
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

FIREFOX = "firefox-esr"
CHROMIUM = "/usr/lib/chromium/chromium"
# Debian's chromium reads its initial preferences from here (the first run's imports).
CHROMIUM_INITIAL_PREFS = "/etc/chromium/master_preferences"
PAGE_SCHEMES = ("http://", "https://", "ftp://")


def fail(message):
    print("browser_fixtures: " + message, file=sys.stderr)
    sys.exit(1)


def browser_env(home):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8",
           "MOZ_HEADLESS": "1", "MOZ_CRASHREPORTER_DISABLE": "1", "TMPDIR": os.path.join(home, "tmp")}
    os.makedirs(env["TMPDIR"], exist_ok=True)
    return env


# ---- Firefox ----

def firefox_profile(home, env):
    """Has Firefox make a profile named "fixture"; answers its folder as profiles.ini names it."""
    r = subprocess.run([FIREFOX, "--headless", "-CreateProfile", "fixture"], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if r.returncode != 0:
        fail("firefox-esr -CreateProfile failed: " + r.stdout.decode(errors="replace")[-2000:])
    for root in (os.path.join(home, ".config/mozilla/firefox"), os.path.join(home, ".mozilla/firefox")):
        ini = os.path.join(root, "profiles.ini")
        if not os.path.isfile(ini):
            continue
        parser = configparser.ConfigParser(interpolation=None)
        parser.read(ini, encoding="utf-8")
        for section in parser.sections():
            if parser.get(section, "Name", fallback="") == "fixture":
                path = parser.get(section, "Path")
                relative = parser.get(section, "IsRelative", fallback="0") == "1"
                return os.path.join(root, path) if relative else path
    fail("firefox-esr made no profile named fixture")


def copy_places(profile, into):
    """A copy of the profile's database with its log, opened; the profile is left alone."""
    os.makedirs(into, exist_ok=True)
    for name in ("places.sqlite", "places.sqlite-wal"):
        source = os.path.join(profile, name)
        if os.path.exists(source):
            shutil.copyfile(source, os.path.join(into, name))
    return sqlite3.connect(os.path.join(into, "places.sqlite"))


def imported_links(profile, scratch):
    if not os.path.exists(os.path.join(profile, "places.sqlite")):
        return -1
    folder = tempfile.mkdtemp(dir=scratch)
    try:
        db = copy_places(profile, folder)
        try:
            return db.execute("SELECT count(*) FROM moz_bookmarks WHERE type=1").fetchone()[0]
        finally:
            db.close()
    except sqlite3.Error:
        return -1  # caught between two writes: asked again
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def marionette_quit(profile):
    """Asks the browser to quit as a user would (Marionette's Quit); False when it cannot."""
    try:
        with open(os.path.join(profile, "MarionetteActivePort"), encoding="ascii") as f:
            port = int(f.read().strip())
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            stream = s.makefile("rb")

            def receive():
                length = b""
                while not length.endswith(b":"):
                    byte = stream.read(1)
                    if not byte:
                        raise OSError("marionette closed the connection")
                    length += byte
                return json.loads(stream.read(int(length[:-1])))

            def send(message):
                body = json.dumps(message).encode()
                s.sendall(str(len(body)).encode() + b":" + body)

            receive()  # the greeting
            send([0, 1, "WebDriver:NewSession", {}])
            receive()
            send([0, 2, "Marionette:Quit", {"flags": ["eAttemptQuit"]}])
            receive()
        return True
    except (OSError, ValueError) as e:
        print("browser_fixtures: marionette: %s" % e, file=sys.stderr)
        return False


def firefox_import(profile, html, env, out, scratch):
    """Firefox imports html; a copy of its database is taken while it runs (OUT/running), then
    it quits and exports its bookmarks as HTML on the way (OUT/firefox_export.html)."""
    # The browser writes its export over the file it imported from: it gets a copy.
    source = os.path.join(scratch, "import.html")
    shutil.copyfile(html, source)
    with open(os.path.join(profile, "user.js"), "w", encoding="utf-8") as f:
        f.write('user_pref("browser.places.importBookmarksHTML", true);\n')
        f.write('user_pref("browser.bookmarks.file", %s);\n' % json.dumps(source))
        f.write('user_pref("browser.bookmarks.autoExportHTML", true);\n')
        f.write('user_pref("marionette.port", 0);\n')
        f.write('user_pref("browser.shell.checkDefaultBrowser", false);\n')
        f.write('user_pref("datareporting.policy.dataSubmissionEnabled", false);\n')
        f.write('user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);\n')
    log = open(os.path.join(scratch, "firefox.log"), "wb")
    browser = subprocess.Popen([FIREFOX, "--headless", "--no-remote", "--marionette", "--profile", profile,
                                "about:blank"], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    prefs = os.path.join(profile, "prefs.js")
    done = False
    closed = False
    last = -1
    try:
        # The import is over when the browser has turned its request off (it saves that to
        # prefs.js after the import) and the count of links stays the same.
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and browser.poll() is None:
            time.sleep(0.5)
            try:
                with open(prefs, encoding="utf-8", errors="replace") as f:
                    turned_off = '"browser.places.importBookmarksHTML", false' in f.read()
            except OSError:
                turned_off = False
            if not turned_off:
                continue
            count = imported_links(profile, scratch)
            if count > 0 and count == last:
                done = True
                break
            last = count
        if done:
            running = os.path.join(out, "running")
            os.makedirs(running)
            for name in ("places.sqlite", "places.sqlite-wal"):
                shutil.copyfile(os.path.join(profile, name), os.path.join(running, name))
            if marionette_quit(profile):
                try:
                    closed = browser.wait(timeout=60) == 0
                except subprocess.TimeoutExpired:
                    pass
    finally:
        if browser.poll() is None:
            os.killpg(browser.pid, signal.SIGTERM)
            try:
                browser.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(browser.pid, signal.SIGKILL)
                browser.wait()
        log.close()
    if not done or not closed:
        with open(os.path.join(scratch, "firefox.log"), "rb") as f:
            tail = f.read()[-3000:].decode(errors="replace")
        fail("firefox-esr %s (links seen: %d): %s" % ("did not quit when asked" if done else
                                                      "did not import the bookmarks", last, tail))
    with open(source, encoding="utf-8", errors="replace") as f:
        if "<H1>Bookmarks Menu</H1>" not in f.read() or filecmp.cmp(source, html, shallow=False):
            fail("firefox-esr wrote no bookmark export")
    shutil.copyfile(source, os.path.join(out, "firefox_export.html"))


def page_link(caption, url):
    if not url.lower().startswith(PAGE_SCHEMES):
        return None
    return {"link": caption.strip() or url, "url": url}


def firefox_held(profile, scratch):
    """The profile's folder as the program shows it, from the browser's tables."""
    folder = tempfile.mkdtemp(dir=scratch)
    db = copy_places(profile, folder)
    try:
        rows = db.execute("SELECT b.id, b.type, b.parent, b.position, coalesce(b.title, ''), p.url "
                          "FROM moz_bookmarks b LEFT JOIN moz_places p ON p.id = b.fk").fetchall()
        guids = dict(db.execute("SELECT guid, id FROM moz_bookmarks WHERE guid IN "
                                "('menu________', 'toolbar_____', 'unfiled_____')").fetchall())
    finally:
        db.close()
        shutil.rmtree(folder, ignore_errors=True)
    children = {}
    for row in rows:
        children.setdefault(row[2], []).append(row)

    def contents(parent):
        out = []
        for _id, kind, _parent, _position, title, url in sorted(children.get(parent, []), key=lambda r: (r[3], r[0])):
            if kind == 1:
                link = page_link(title, url or "")
                if link:
                    out.append(link)
            elif kind == 2:
                out.append({"folder": title.strip(), "children": contents(_id)})
        return out

    held = contents(guids["menu________"])
    for guid, caption in (("toolbar_____", "Bookmarks Toolbar"), ("unfiled_____", "Other Bookmarks")):
        inside = contents(guids[guid])
        if inside:
            held.append({"folder": caption, "children": inside})
    return {"folder": "fixture", "children": held}


# ---- Chromium ----

def chromium_import(home, html, env, scratch):
    user_data = os.path.join(home, ".config/chromium")
    os.makedirs(user_data)
    prefs = os.path.join(scratch, "initial_preferences")
    with open(prefs, "w", encoding="utf-8") as f:
        json.dump({"distribution": {"import_bookmarks": False, "import_bookmarks_from_file": html,
                                    "skip_first_run_ui": True}}, f)
    if not os.path.exists(CHROMIUM_INITIAL_PREFS):
        fail(CHROMIUM_INITIAL_PREFS + " is missing (the chromium package installs it)")
    command = ["/bin/sh", "-c", 'mount --bind "$1" "$2" || exit 1; shift 2; exec "$@"', "sh", prefs, CHROMIUM_INITIAL_PREFS,
               CHROMIUM, "--headless", "--force-first-run", "--no-sandbox", "--disable-gpu",
               "--user-data-dir=" + user_data, "--screenshot=" + os.path.join(scratch, "chromium.png"),
               "about:blank"]
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare.insert(1, "--map-root-user")
    try:
        r = subprocess.run(unshare + command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=90)
    except subprocess.TimeoutExpired:
        fail("chromium did not end within 90 s")
    bookmarks = os.path.join(user_data, "Default/Bookmarks")
    if r.returncode != 0 or not os.path.isfile(bookmarks):
        fail("chromium wrote no Bookmarks (exit %d): %s" % (r.returncode, r.stdout.decode(errors="replace")[-3000:]))
    return bookmarks


def chromium_held(bookmarks):
    with open(bookmarks, encoding="utf-8") as f:
        data = json.load(f)

    def contents(nodes):
        out = []
        for node in nodes:
            if node.get("type") == "url":
                link = page_link(node.get("name", ""), node.get("url", ""))
                if link:
                    out.append(link)
            elif node.get("type") == "folder":
                out.append({"folder": node.get("name", "").strip(), "children": contents(node.get("children", []))})
        return out

    roots = data["roots"]
    order = [k for k in ("bookmark_bar", "other", "synced") if k in roots]
    order += sorted(k for k in roots if k not in order)
    held = []
    for key in order:
        root = roots[key]
        if isinstance(root, dict) and root.get("children"):
            held.append({"folder": root.get("name", "").strip(), "children": contents(root["children"])})
    return held


def main():
    if len(sys.argv) < 2:
        fail("usage: browser_fixtures.py OUT [BOOKMARKS_HTML]")
    out = os.path.abspath(sys.argv[1])
    here = os.path.dirname(os.path.abspath(__file__))
    html = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else
                           os.path.join(here, "../../fixtures/bookmarks/handwritten.html"))
    for tool in (FIREFOX, CHROMIUM, "unshare", "mount"):
        if not shutil.which(tool):
            fail(tool + " is not installed (scripts/deps/bookmarks.apt lists it)")
    home = os.path.join(out, "home")
    scratch = os.path.join(out, "scratch")
    os.makedirs(home)
    os.makedirs(scratch)
    env = browser_env(home)

    profile = firefox_profile(home, env)
    firefox_import(profile, html, env, out, scratch)
    bookmarks = chromium_import(home, html, env, scratch)

    expected = {
        "firefox_profile": profile,
        "groups": [
            {"caption": "Mozilla FireFox Bookmarks", "children": [firefox_held(profile, scratch)]},
            {"caption": "Chromium Bookmarks", "children": chromium_held(bookmarks)},
        ],
    }
    with open(os.path.join(out, "expected.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f, ensure_ascii=False, indent=1)
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
