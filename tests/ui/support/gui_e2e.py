"""End-to-end runs of the real program with its window on a virtual X server.

    from gui_e2e import Display, Program
    with Display() as d:
        p = Program(tarnwell, home, d)          # a fresh TARNWELL_HOME is the caller's
        win = d.find_window("Brevlin Tarnwell")
        d.screenshot("first-start")             # PNG in the screenshot folder, to look at
        d.key(win, "ctrl+q")
        assert p.wait(20) == 0

The X server is Xvfb (no window manager: keys go to the window given, through xdotool with the
focus set first). Screenshots are taken with ImageMagick's "import" into $TW_SCREENSHOTS (else
"screenshots" under the current folder) and their paths printed. The program runs with the xcb
platform (QT_QPA_PLATFORM from the test environment is removed), its own runtime folder, and
AddressSanitizer's leak and strict string checks off (see Display.env).
"""

import os
import shutil
import subprocess
import tempfile
import time


def _need(program):
    if shutil.which(program) is None:
        raise RuntimeError("missing program: %s (see scripts/deps/gui.apt)" % program)


class Display:
    def __init__(self, width=1280, height=1024):
        for p in ("Xvfb", "xdotool", "import"):
            _need(p)
        self.width, self.height = width, height
        self.runtime = tempfile.mkdtemp(prefix="tw-gui-run-")
        os.chmod(self.runtime, 0o700)
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.shots = os.environ.get("TW_SCREENSHOTS", os.path.join(os.getcwd(), "screenshots"))
        os.makedirs(self.shots, exist_ok=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def env(self, base=None, **extra):
        e = dict(base if base is not None else os.environ)
        e.pop("QT_QPA_PLATFORM", None)
        e.pop("WAYLAND_DISPLAY", None)
        e["DISPLAY"] = self.display
        e["XDG_RUNTIME_DIR"] = self.runtime
        # Leaks of Qt's own at exit are not ours to report, and libxkbcommon hands strndup
        # buffers without a terminating zero, which the strict string check takes for a fault.
        e["ASAN_OPTIONS"] = e.get("ASAN_OPTIONS", "") + ":detect_leaks=0:strict_string_checks=0"
        e.update(extra)
        return e

    def _xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool"] + list(args), env=self.env(), capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(args), r.stderr.strip()))
        return r.stdout

    def find_window(self, name, timeout=30, visible=True):
        """The id of the first window whose title matches name (a regular expression)."""
        deadline = time.monotonic() + timeout
        args = ["search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        while time.monotonic() < deadline:
            out = self._xdotool(*args, check=False).split()
            if out:
                return out[0]
            time.sleep(0.1)
        raise RuntimeError("no window named %r within %d s" % (name, timeout))

    def windows(self, name, visible=True):
        args = ["search"] + (["--onlyvisible"] if visible else []) + ["--name", name]
        return self._xdotool(*args, check=False).split()

    def key(self, window, *keys):
        """Gives the window the focus and types the keys (xdotool key names, "ctrl+q")."""
        self._xdotool("windowfocus", "--sync", window, check=False)
        self._xdotool("key", "--clearmodifiers", *keys)

    def type(self, window, text, delay_ms=20):
        """Gives the window the focus and types the text, delay_ms between two keys."""
        self._xdotool("windowfocus", "--sync", window, check=False)
        self._xdotool("type", "--delay", str(delay_ms), text)

    def screenshot(self, name):
        """A picture of the whole display. A window that has just been mapped may not have
        painted yet: while the picture holds a single colour it is taken again, for up to 5 s."""
        path = os.path.join(self.shots, name + ".png")
        deadline = time.monotonic() + 5
        while True:
            subprocess.run(["import", "-window", "root", path], env=self.env(), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            colours = subprocess.run(["identify", "-format", "%k", path], capture_output=True,
                                     text=True).stdout.strip()
            if colours != "1" or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        print("screenshot:", path, flush=True)
        return path


class Program:
    """The program started with its window on a display; standard error goes to a log file."""

    def __init__(self, program, home, display, args=(), env=None, log=None):
        self.log_path = log or os.path.join(home, "program.log")
        os.makedirs(home, exist_ok=True)
        self.log = open(self.log_path, "wb")
        e = display.env(env)
        e["TARNWELL_HOME"] = home
        self.proc = subprocess.Popen([program] + list(args), env=e, stdout=self.log,
                                     stderr=subprocess.STDOUT)

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout)
        finally:
            self.log.flush()

    def running(self):
        return self.proc.poll() is None

    def kill(self, sig=9):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)
            self.proc.wait()

    def output(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    @property
    def pid(self):
        return self.proc.pid


SETTINGS_KEY = "SOFTWARE\\Brevlin\\Tarnwell\\Parameters"


def set_dword(home, name, value):
    """Writes a number setting into a stopped program's settings (home/settings/registry.db)."""
    import sqlite3
    import struct
    con = sqlite3.connect(os.path.join(home, "settings", "registry.db"))
    with con:
        con.execute("INSERT OR REPLACE INTO reg_values(root, path, name, type, data) VALUES (1, ?, ?, 4, ?)",
                    (SETTINGS_KEY, name, struct.pack("<i", value)))
    con.close()


def first_start(program, home, display, title="Brevlin Tarnwell"):
    """Starts the program once so that it writes its settings, ends it with Ctrl+Q and turns the
    exit question off; the exit status is returned with the program's output."""
    p = Program(program, home, display)
    try:
        win = display.find_window(title)
        display.key(win, "ctrl+q")
        code = p.wait(60)
    finally:
        p.kill()
    set_dword(home, "ConfirmExit", 0)
    return code, p.output()
