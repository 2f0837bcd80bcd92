#!/usr/bin/env python3
"""The full-text index against grep, on a site downloaded by the program.

A site is served on loopback: part of Debian's CMake manual (package cmake-doc) and generated
pages that hold decoy words only in tags, attributes, comments, scripts and styles, and
accented words in UTF-8 and Windows-1252 pages. The program downloads it with indexing on.
Then, for a few hundred words and phrases drawn from the saved pages, three searches must find
the same documents: the index (through the search thread), FindWordsInFile over each saved page,
and grep -liwF over w3m renderings of the same pages (title first). Decoys are never found;
accented words typed in UTF-8 are found in pages of both encodings.

Also: sqlite3 opens the index, FTS5's integrity-check passes, the documents keep the files'
real letter case, and the index survives a second run of the program. With the index folder on
a full file system (a tiny tmpfs, root only) the download still saves every page and the
program reports the index failure.

usage: fulltext_site.py <tarnwell> <tw_fulltext_probe>
"""
import collections
import concurrent.futures
import http.server
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

DOCS = "/usr/share/doc/cmake-data/html"
# The manual pages crawled: the start page links to these, and the program follows their links
# one level further.
START_PAGES = ["manual/cmake.1.html", "manual/cpack.1.html", "manual/cmake-language.7.html"]
WORDS = int(os.environ.get("FULLTEXT_WORDS", "160"))
PHRASES = int(os.environ.get("FULLTEXT_PHRASES", "50"))
# Word-search processes side by side.
PROBES = 2

DECOYS = {
    "attribute": '<p title="zqdecoyattr" data-x="zqdecoydata">visible text</p>',
    "tag": '<zqdecoytag>tag name</zqdecoytag>',
    "comment": '<!-- zqdecoycomment --><p>after a comment</p>',
    "script": '<script>var zqdecoyscript = "zqdecoystring";</script>',
    "style": '<style>.zqdecoystyle { color: red }</style>',
    "unclosed": '<p>end of page</p><div class="zqdecoyunclosed',
}
ACCENTED_UTF8 = "<p>Cr\u00e8me br\u00fbl\u00e9e in Z\u00fcrich, a na\u00efvet\u00e9 of sp\u00e4tzle</p>"
ACCENTED_WORDS = ["cr\u00e8me", "br\u00fbl\u00e9e", "z\u00fcrich", "na\u00efvet\u00e9",
                  "\"cr\u00e8me br\u00fbl\u00e9e\""]


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def make_site(root):
    os.symlink(DOCS, os.path.join(root, "cmake"))
    gen = os.path.join(root, "Gen")
    os.makedirs(gen)
    links = []
    for name, body in DECOYS.items():
        fn = "Decoy_%s.HTML" % name.capitalize()
        with open(os.path.join(gen, fn), "w") as f:
            f.write("<html><head><title>Decoy %s</title></head><body>%s</body></html>" % (name, body))
        links.append("Gen/" + fn)
    with open(os.path.join(gen, "utf8.html"), "w", encoding="utf-8") as f:
        f.write('<html><head><meta charset="utf-8"><title>Accents</title></head><body>%s</body></html>'
                % ACCENTED_UTF8)
    with open(os.path.join(gen, "cp1252.html"), "wb") as f:
        f.write(('<html><head><title>Accents 1252</title></head><body>%s</body></html>'
                 % ACCENTED_UTF8).encode("cp1252"))
    with open(os.path.join(gen, "latin1-declared.html"), "wb") as f:
        f.write(('<html><head><meta http-equiv="Content-Type" content="text/html; '
                 'charset=iso-8859-1"><title>Accents declared</title></head><body>%s</body></html>'
                 % ACCENTED_UTF8).encode("cp1252"))
    links += ["Gen/utf8.html", "Gen/cp1252.html", "Gen/latin1-declared.html"]
    # A start page of the generated pages alone, for the quick runs.
    with open(os.path.join(root, "small.html"), "w") as f:
        f.write("<html><head><title>Small</title></head><body>%s</body></html>"
                % "".join('<a href="%s">%s</a><br>\n' % (l, l) for l in links))
    links += ["cmake/" + p for p in START_PAGES]
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write("<html><head><title>Start</title></head><body>%s</body></html>"
                % "".join('<a href="%s">%s</a><br>\n' % (l, l) for l in links))


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {".html": "text/html", ".HTML": "text/html", ".css": "text/css",
                      ".js": "application/javascript", ".png": "image/png", "": "application/octet-stream"}

    def log_message(self, *args):
        pass

    def send_head(self):
        # The manual's general index and search pages (2.7 MB of links) are left out: the word
        # search of every page for every query is what takes the time here.
        if re.search(r"/(genindex|search)\.html$|searchindex\.js$", self.path):
            self.send_error(404)
            return None
        return super().send_head()


def serve(root):
    handler = lambda *a, **k: Handler(*a, directory=root, **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_program(prog, home, port, start="index.html", level=2, expect_ok=True, wrap=None):
    # The project indexes its files and stays on the starting server.
    prj = os.path.join(home, "site.prj")
    with open(prj, "w", newline="") as f:
        f.write("[Object]\r\nType=0\r\nCaption=FullText\r\nURL=http://127.0.0.1:%d/%s\r\n"
                "IndexFiles=True\r\nRSrvsBx=1\r\n" % (port, start))
    env = dict(os.environ, TARNWELL_HOME=home)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    cmd = [prog, "/donotshow", "/downloadsdelay=0", "/channels=6",
           "/new=textfile=%s,caption=FullText,level=%d,run=true" % (prj, level), "/close"]
    if wrap:
        cmd = wrap + cmd
    r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
    err = r.stderr.decode("utf-8", "replace")
    # 3: saved, with some files failed (the site's links out of reach); not this test's concern.
    if expect_ok and r.returncode not in (0, 3):
        print(err[-3000:])
        fail("the download ended with %d" % r.returncode)
    return err


def saved_pages(host_dir):
    out = []
    for d, _, files in os.walk(host_dir):
        for fn in files:
            if fn.lower().endswith(".html"):
                out.append(os.path.join(d, fn))
    return sorted(out)


def w3m_text(path):
    raw = open(path, "rb").read()
    m = re.search(rb"<title[^>]*>(.*?)</title", raw, re.I | re.S)
    title = ""
    if m:
        t = m.group(1)
        try:
            title = t.decode("utf-8")
        except UnicodeDecodeError:
            title = t.decode("cp1252", "replace")
    # w3m is handed the page in UTF-8 (it does not tell Windows-1252 pages apart by itself).
    try:
        page = raw.decode("utf-8")
    except UnicodeDecodeError:
        page = raw.decode("cp1252", "replace")
    page = re.sub(r"charset=[\w-]+", "charset=utf-8", page)
    r = subprocess.run(["w3m", "-dump", "-T", "text/html", "-cols", "10000", "-I", "UTF-8",
                        "-O", "UTF-8", "-o", "display_link_number=0"], input=page.encode("utf-8"),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    text = title + " " + r.stdout.decode("utf-8", "replace")
    # One line per page, blanks folded: phrases broken by rendering are whole again.
    return " ".join(text.split())


def draw_queries(texts, rng):
    """Words and phrases whose every occurrence in every rendering stands alone."""
    tokens = set()
    for t in texts.values():
        tokens.update(m.group(0).lower() for m in re.finditer(r"\w+", t))
    # A word inside a longer one would be found by a substring search and not by grep -w: a
    # word qualifies when it occurs in the list of distinct tokens only as a whole token.
    listing = "\n" + "\n".join(sorted(tokens)) + "\n"
    words = [w for w in sorted(tokens)
             if re.fullmatch(r"[a-z]{4,}", w) and listing.count(w) == 1]
    rng.shuffle(words)
    picked = words[:WORDS]
    good = set(words)
    pairs = set()
    for t in texts.values():
        toks = t.lower().split(" ")
        for x, y in zip(toks, toks[1:]):
            if x in good and y in good:
                pairs.add((x, y))
    pairs = sorted(pairs)
    rng.shuffle(pairs)
    joined = "\n".join(t.lower() for t in texts.values())
    phrases = []
    for x, y in pairs:
        if len(phrases) == PHRASES:
            break
        # Anything but one space between the two words would be a phrase to the index only.
        other = re.compile(r"\b%s\b(\W+)\b%s\b" % (re.escape(x), re.escape(y)))
        if all(m.group(1) == " " for m in other.finditer(joined)):
            phrases.append('"%s %s"' % (x, y))
    return picked + phrases


def probe(probe_bin, mode, arg, queries, work):
    os.makedirs(work, exist_ok=True)
    qf = os.path.join(work, "queries.txt")
    with open(qf, "w", encoding="utf-8") as f:
        f.write("\n".join(queries) + "\n")
    # The probe only asks: the unit tests and fuzz targets check the code under the full
    # sanitizer options.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:detect_stack_use_after_return=0")
    r = subprocess.run([probe_bin, mode, arg, qf], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, timeout=1800)
    if r.returncode != 0:
        fail("%s probe ended with %d: %s" % (mode, r.returncode, r.stderr.decode()[-2000:]))
    found = collections.defaultdict(set)
    for line in r.stdout.decode("utf-8").splitlines():
        q, p = line.split("\t", 1)
        found[q].add(os.path.realpath(p))
    return found


def grep_found(dump_dir, names, queries):
    found = collections.defaultdict(set)
    for q in queries:
        needle = q.strip('"')
        r = subprocess.run(["grep", "-liwF", "--", needle] + [os.path.join(dump_dir, n) for n in names],
                           stdout=subprocess.PIPE, timeout=60)
        for line in r.stdout.decode().splitlines():
            found[q].add(names[os.path.basename(line)])
    return found


START = time.time()


def step(text):
    print("[%4.0f s] %s" % (time.time() - START, text), flush=True)


def main():
    prog, probe_bin = sys.argv[1], sys.argv[2]
    for tool in ("w3m", "sqlite3", "grep"):
        if not shutil.which(tool):
            fail("%s is not installed" % tool)
    if not os.path.isfile(os.path.join(DOCS, "index.html")):
        fail("no documentation at %s (Debian package cmake-doc)" % DOCS)
    work = tempfile.mkdtemp(prefix="tw-fulltext-")
    try:
        root = os.path.join(work, "site")
        os.makedirs(root)
        make_site(root)
        server = serve(root)
        port = server.server_address[1]
        home = os.path.join(work, "home")
        os.makedirs(home)
        err = run_program(prog, home, port)
        host = os.path.join(home, "Download", "127.0.0.1_3A%d" % port)
        pages = saved_pages(host)
        step("saved pages: %d" % len(pages))
        if len(pages) < 50:
            fail("too few pages saved")
        index_dir = os.path.join(home, "data", "Index")
        db = os.path.join(index_dir, "fulltext.db")

        # The index as sqlite3 sees it.
        r = subprocess.run(["sqlite3", db,
                            "INSERT INTO document_text(document_text) VALUES('integrity-check');"
                            " PRAGMA integrity_check; SELECT count(*) FROM documents WHERE path LIKE '%.html' OR path LIKE '%.HTML';"
                            " SELECT path FROM documents WHERE path LIKE '%Decoy_%';"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        out = r.stdout.decode().split()
        if r.returncode != 0 or not out or out[0] != "ok":
            fail("integrity check: %s %s" % (r.stdout, r.stderr))
        indexed = int(out[1])
        step("indexed documents: %d" % indexed)
        decoy_paths = out[2:]
        if not decoy_paths or not all("/Gen/Decoy_" in p and p.endswith(".HTML") for p in decoy_paths):
            fail("the index does not keep the real letter case of paths: %s" % decoy_paths)
        if indexed != len(pages):
            fail("%d pages saved but %d indexed" % (len(pages), indexed))

        # Renderings for grep.
        dump_dir = os.path.join(work, "dumps")
        os.makedirs(dump_dir)
        texts, names = {}, {}
        for i, p in enumerate(pages):
            t = w3m_text(p)
            texts[p] = t
            n = "%05d.txt" % i
            names[n] = os.path.realpath(p)
            with open(os.path.join(dump_dir, n), "w", encoding="utf-8") as f:
                f.write(t + "\n")
        rng = random.Random(50)
        queries = draw_queries(texts, rng)
        decoys = sorted(set(re.findall(r"zqdecoy\w+", " ".join(DECOYS.values()))))
        queries += decoys + ACCENTED_WORDS
        step("queries: %d" % len(queries))
        list_file = os.path.join(work, "pages.txt")
        with open(list_file, "w") as f:
            f.write("\n".join(pages) + "\n")
        by_index = probe(probe_bin, "search", index_dir, queries, work)
        step("index searched")
        by_words = collections.defaultdict(set)
        halves = [queries[i::PROBES] for i in range(PROBES)]
        with concurrent.futures.ThreadPoolExecutor(PROBES) as pool:
            for part in pool.map(lambda i: probe(probe_bin, "words", list_file, halves[i],
                                                 os.path.join(work, "p%d" % i)), range(PROBES)):
                for q, found in part.items():
                    by_words[q] |= found
        step("files searched")
        by_grep = grep_found(dump_dir, names, queries)
        bad = 0
        # The index holds the site's other text files too (style sheets, sources): only the pages
        # are compared.
        page_set = set(names.values())
        for q in queries:
            a, b, c = by_index.get(q, set()) & page_set, by_words.get(q, set()), by_grep.get(q, set())
            if q in decoys:
                if a or b or c:
                    bad += 1
                    print("decoy %s found: index %s words %s grep %s" % (q, sorted(a), sorted(b), sorted(c)))
                continue
            if not (a == b == c) or not a:
                bad += 1
                print("%s: index %d, words %d, grep %d documents" % (q, len(a), len(b), len(c)))
                for name, s in (("index only", a - c), ("grep only", c - a), ("words only", b - c),
                                ("grep not words", c - b)):
                    if s:
                        print("   %s: %s" % (name, sorted(s)[:3]))
        for w in ACCENTED_WORDS:
            if len(by_index.get(w, set()) & page_set) != 3:
                bad += 1
                print("accented %s: found in %d of the 3 pages" % (w, len(by_index.get(w, ()))))
        if bad:
            fail("%d of %d queries disagree" % (bad, len(queries)))
        step("%d queries agree" % len(queries))

        # The generated pages again, in a home of their own, twice: the index survives the
        # restart and holds each page once.
        home1 = os.path.join(work, "home1")
        os.makedirs(home1)
        counts = []
        for _ in range(2):
            run_program(prog, home1, port, start="small.html", level=1)
            r = subprocess.run(["sqlite3", os.path.join(home1, "data", "Index", "fulltext.db"),
                                "SELECT count(*), count(DISTINCT path_key) FROM documents;"],
                               stdout=subprocess.PIPE, timeout=60)
            counts.append(r.stdout.decode().strip())
        if counts[0] != counts[1] or counts[0].split("|")[0] != counts[0].split("|")[1] or counts[0] == "0|0":
            fail("documents in the index after each run: %s" % counts)
        step("restart: %s documents each time" % counts[0].split("|")[0])

        # A full disk under the index: the pages are still saved and the failure is reported.
        if os.geteuid() != 0:
            fail("the full-disk check needs root (a tmpfs mount in a private namespace)")
        home2 = os.path.join(work, "home2")
        os.makedirs(os.path.join(home2, "data", "Index"))
        wrap = ["unshare", "-m", "sh", "-c",
                'mount -t tmpfs -o size=48k tmpfs "$0/data/Index" && exec "$@"', home2]
        err = run_program(prog, home2, port, start="small.html", level=1, wrap=wrap)
        pages1 = saved_pages(os.path.join(home1, "Download", "127.0.0.1_3A%d" % port))
        pages2 = saved_pages(os.path.join(home2, "Download", "127.0.0.1_3A%d" % port))
        if len(pages2) != len(pages1):
            fail("with a full index disk %d pages were saved, not %d" % (len(pages2), len(pages1)))
        if "tarnwell: index:" not in err:
            print(err[-2000:])
            fail("no index report with a full disk")
        print("full disk: %d pages saved; reported: %s" % (
            len(pages2), [l for l in err.splitlines() if "index:" in l][0]))
        server.shutdown()
        print("PASS")
    finally:
        if not os.environ.get("KEEP_FULLTEXT"):
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
