"""How long the program takes to open its window over a large project tree.

The program runs with its window (offscreen) on a private session bus. First it is given a tree
of F folders of P projects each (default 200 x 50 = 10,000 projects) through its automation
service and closed, which saves the tree. Then it is started R times (default 5) over that tree:
each start is timed from the bus's activation request to the first answer of the automation
service, which answers on the window's thread once the window is built and its event loop runs.
The same is timed over an empty tree, and the bus daemon's own round trip is printed as the floor.
The goal is a start under 0.5 s with 10,000 projects.

usage: window_start.py <tarnwell program> [folders] [projects per folder] [runs]
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "ui", "automation"))
from automation_e2e import start_bus, stop_program_and_bus  # noqa: E402

import dbus  # noqa: E402

SERVICE = "com.brevlin.Tarnwell"


def program_pid(bus):
    daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                            "org.freedesktop.DBus")
    return int(daemon.GetConnectionUnixProcessID(SERVICE)), daemon


def timed_start(bus):
    """Seconds from the activation request to the service's first answer, and the pid."""
    t0 = time.monotonic()
    obj = bus.get_object(SERVICE, "/MainZq")
    props = dbus.Interface(obj, "org.freedesktop.DBus.Properties")
    props.Get(SERVICE + ".MainZq", "Version", timeout=120)
    seconds = time.monotonic() - t0
    pid, _ = program_pid(bus)
    return seconds, pid


def wait_gone(pid):
    while True:
        try:
            os.kill(pid, 0)
        except OSError:
            return
        time.sleep(0.05)


def stop(pid):
    os.kill(pid, 15)
    wait_gone(pid)


def fill(bus, folders, per_folder):
    main = dbus.Interface(bus.get_object(SERVICE, "/MainZq"), SERVICE + ".MainZq")
    for f in range(folders):
        folder = dbus.Interface(bus.get_object(SERVICE, main.AddFolder()), SERVICE + ".ZqFolder")
        for p in range(per_folder):
            path = folder.AddProject()
            props = dbus.Interface(bus.get_object(SERVICE, path), "org.freedesktop.DBus.Properties")
            props.Set(SERVICE + ".ZqProject", "URL", "http://site%d.example/p%d/" % (f, p))


def starts(bus, runs):
    out = []
    for _ in range(runs):
        seconds, pid = timed_start(bus)
        out.append(seconds)
        stop(pid)
    return out


def show(name, samples):
    print("%s: %d starts, median %.3f s, best %.3f s, worst %.3f s"
          % (name, len(samples), statistics.median(samples), min(samples), max(samples)))


def main():
    program = os.path.realpath(sys.argv[1])
    folders = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    per_folder = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    work = tempfile.mkdtemp(prefix="tw-start-bench-")
    daemon, address = start_bus(work, program)
    pid = None
    try:
        bus = dbus.bus.BusConnection(address)
        _, daemon_iface = None, dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                               "org.freedesktop.DBus")
        floor = []
        for _ in range(200):
            t0 = time.monotonic()
            daemon_iface.GetId()
            floor.append(time.monotonic() - t0)
        print("bus daemon round trip: median %.2f ms" % (statistics.median(floor) * 1000))

        # The first start makes the data folder; then the empty tree's starts.
        _, pid = timed_start(bus)
        stop(pid)
        pid = None
        show("empty tree", starts(bus, runs))

        _, pid = timed_start(bus)
        t0 = time.monotonic()
        fill(bus, folders, per_folder)
        print("made %d folders of %d projects in %.1f s" % (folders, per_folder, time.monotonic() - t0))
        stop(pid)
        pid = None
        home = os.path.join(work, "home")
        sizes = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(home) for f in fs)
        print("data folder: %.1f MB" % (sizes / 1e6))
        show("%d projects" % (folders * per_folder), starts(bus, runs))
    finally:
        stop_program_and_bus(pid, daemon)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
