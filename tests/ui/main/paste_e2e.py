"""Pasting into the real program's project tree from another program's clipboard.

xclip owns the X clipboard in turn with a URL list, an "https://" link with a punycode host, the
program's own project text (edited as a mail would carry it: quoted, a "runbefore=" line added),
a page fragment as text/html and a URL list pasted a project per line. After each paste the
program's Copy (Ctrl+C) puts the selected project's text on the clipboard; reading it back
shows what the paste made. Nothing here waits a fixed time for a result: each step waits until
the clipboard (or a window) shows the state it needs, with a generous bound for a slow machine.
At the end the window closes and the saved project list is checked.

usage: paste_e2e.py <tarnwell program>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from gui_e2e import Display, Program  # noqa: E402

TITLE = "Brevlin Tarnwell"
BOUND = 90  # seconds any one state may take to arrive on a loaded machine
problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
    return cond


class Clipboard:
    """The X clipboard driven through xclip; each offer is an xclip process that owns it until
    another owner (the program's Copy) takes it."""

    def __init__(self, d, work):
        if shutil.which("xclip") is None:
            raise RuntimeError("missing program: xclip (see scripts/deps/gui.apt)")
        self.d, self.work, self.offers, self.n, self.last = d, work, [], 0, None

    def read(self, target="UTF8_STRING"):
        try:
            r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=self.d.env(),
                               capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout if r.returncode == 0 else None

    def offer(self, data, target):
        """Owns the clipboard with data as target; returns once a reader gets exactly that."""
        self.n += 1
        self.last = data
        path = os.path.join(self.work, "offer-%d" % self.n)
        with open(path, "wb") as f:
            f.write(data)
        self.offers.append(subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", path], env=self.d.env(),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            if self.read(target) == data:
                return
            time.sleep(0.1)
        raise RuntimeError("xclip did not take the clipboard with offer %d" % self.n)

    def close(self):
        for p in self.offers:
            if p.poll() is None:
                p.terminate()
                p.wait(10)


def copied(d, win, clip, *wanted):
    """Ctrl+C until the clipboard holds the program's project text with every wanted piece
    (not the offer still there).
    The keys reach the program after the paste (X delivers them in order), so the first copy
    that holds object text already shows the paste's result; a dialog still open swallows the
    keys, so they are repeated."""
    t0 = time.monotonic()
    deadline = t0 + BOUND
    text = None
    while time.monotonic() < deadline:
        d.key(win, "ctrl+c")
        text = clip.read()
        if text is not None and text != clip.last and b"[object]" in text.lower() and all(w in text for w in wanted):
            print("copied %r after %.1f s" % (wanted[0], time.monotonic() - t0), flush=True)
            return text
        time.sleep(0.3)
    check(False, "no copied project text holding %r within %d s; last clipboard: %r" %
          (wanted, BOUND, (text or b"")[:400]))
    return text or b""


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tw-paste-", dir=os.path.dirname(os.path.abspath(program)))
    home = os.path.join(work, "home")
    try:
        with Display() as d:
            clip = Clipboard(d, work)
            p = Program(program, home, d)
            try:
                win = d.find_window(TITLE, timeout=BOUND)

                # A URL list pasted with Ctrl+V: one project whose URL text holds both lines.
                clip.offer(b"  http://one.example/a\nhttp://two.example/b\n", "UTF8_STRING")
                d.key(win, "ctrl+v")
                own = copied(d, win, clip, b"one.example/a")
                check(b"two.example/b" in own, "URL list: the second line is not in the project: %r" % own[:600])
                d.screenshot("paste-url-list")

                # A link with a punycode host arrives with the host readable.
                clip.offer(b"https://xn--mnchen-3ya.example/page", "UTF8_STRING")
                d.key(win, "ctrl+v")
                copied(d, win, clip, "https://m\u00fcnchen.example/page".encode())

                # The program's own project text, quoted by a mail program, with a line that runs a
                # program added on the way: pasted, that line arrives turned off.
                marker = os.path.join(work, "ran")
                line = b"runbefore=/usr/bin/touch " + marker.encode()
                edited = re.sub(rb"(?m)^Caption=[^\r\n]*", b"Caption=Mailed project", own, count=1)
                edited = re.sub(rb"(?m)^URL=[^\r\n]*", lambda m: b"URL=http://mailed.example/m\x02\x01" + line,
                                edited, count=1)
                check(line in edited and b"Mailed project" in edited, "the copied text has no URL or caption: %r" % own[:600])
                clip.offer(b"> " + edited.lstrip(), "UTF8_STRING")
                d.key(win, "ctrl+v")
                pasted = copied(d, win, clip, b"mailed.example/m")
                check(b"#" + line in pasted, "project text: the runbefore line is not turned off: %r" % pasted[:800])
                d.screenshot("paste-project-text")

                # A page fragment without plain text: the project of its links, shown in Project
                # Properties first (Return takes it).
                fragment = (b"SourceURL:http://frag.example/dir/page.html\r\n<title>Fragment page</title>"
                            b"<p><a href=\"x.html\">x</a> <a href=\"/y\">y</a> <a href=\"mailto:a@b\">m</a>")
                clip.offer(fragment, "text/html")
                d.key(win, "ctrl+v")
                dialog = d.find_window("Project Properties", timeout=BOUND)
                d.screenshot("paste-fragment-properties")
                # Return from the page tree (one step back from the search box) is the dialog's OK;
                # in the address box, where the dialog puts the focus as it opens, it only starts a
                # new line. Keys that came before the dialog set its focus are sent again.
                deadline = time.monotonic() + BOUND
                attempts = 0
                while d.windows("Project Properties") and time.monotonic() < deadline:
                    attempts += 1
                    if attempts > 1:
                        print("Project Properties still open: keys sent again", flush=True)
                    d.key(dialog, "F4", "shift+Tab", "Return")
                    wait = time.monotonic() + 15
                    while d.windows("Project Properties") and time.monotonic() < wait:
                        time.sleep(0.2)
                check(not d.windows("Project Properties"), "fragment: Project Properties did not close")
                frag = copied(d, win, clip, b"frag.example/dir/page.html")
                for link in (b"http://frag.example/dir/x.html", b"http://frag.example/y"):
                    check(link in frag, "fragment: the link %r is not in the project: %r" % (link, frag[:800]))
                check(b"mailto:" not in frag, "fragment: the mailto link was taken")

                # A URL list pasted a project per line (Ctrl+Shift+V); seen in the saved list.
                clip.offer(b"http://each.example/1\r\nhttp://each.example/2\r\n", "UTF8_STRING")
                d.key(win, "ctrl+shift+v")
                # Copy does not show these (the selection stays), but the close that follows is
                # delivered after the paste.
                d.key(win, "ctrl+q")
                code = p.wait(BOUND)
                check(code == 0, "exit status %s\n%s" % (code, p.output()[-3000:]))
            finally:
                if p.running():
                    print(p.output()[-3000:])
                    p.kill()
                clip.close()
        listed = open(os.path.join(home, "data", "quelby.dat"), "rb").read()
        for url in (b"one.example/a", "m\u00fcnchen.example/page".encode(), b"mailed.example/m",
                    b"frag.example/dir/page.html", b"each.example/1", b"each.example/2"):
            check(url in listed, "the saved list has no project of %r" % url)
        each = re.findall(rb"(?m)^URL=http://each\.example/\d\r?$", listed)
        check(len(each) == 2, "each line of the list is not its own project: %r" % each)
        check(b"#" + line in listed and b"\x01" + line not in listed,
              "the saved list holds the runbefore line turned on")
        check(not os.path.exists(marker), "the pasted runbefore program ran")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print("FAIL:", problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
