"""How quickly the window's thread answers while 100 connections download at full speed.

The program runs with its window (offscreen) on a private session bus; its automation service
answers on the window's thread, so the round trip of a cheap call (the Version property) is the
time an input event waits there, plus the bus's own cost. The bench measures that round trip
every 10 ms:
  1. against the bus daemon itself (the floor no service goes below);
  2. against the idle program;
  3. while a project crawls a site of P pages (default 20,000) on loopback nginx with 100
     connections at full speed (the download monitor's log, queue and connection lists busy).
Prints the median, 99th percentile and maximum of each, and the crawl's seconds and files.
The goal is a 99th percentile below 50 ms during the crawl.

usage: monitor_latency.py <tarnwell program> [pages] [connections]
"""
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "ui", "main"))
sys.path.insert(0, os.path.join(top, "tests", "ui", "automation"))
from window_close_e2e import Nginx  # noqa: E402
from automation_e2e import start_bus, stop_program_and_bus  # noqa: E402

import dbus  # noqa: E402
import dbus.mainloop.glib  # noqa: E402

SERVICE = "com.brevlin.Tarnwell"
INTERVAL = 0.010


def summary(name, samples):
    ms = sorted(s * 1000 for s in samples)
    if not ms:
        print("%s: no samples" % name)
        return
    p99 = ms[min(len(ms) - 1, int(len(ms) * 0.99))]
    print("%s: %d calls, median %.2f ms, p99 %.2f ms, max %.2f ms"
          % (name, len(ms), statistics.median(ms), p99, ms[-1]))


def sample(call, until):
    """Round trips of call every INTERVAL until until() is true."""
    out = []
    while not until():
        t0 = time.monotonic()
        call()
        out.append(time.monotonic() - t0)
        rest = INTERVAL - (time.monotonic() - t0)
        if rest > 0:
            time.sleep(rest)
    return out


def timed(seconds):
    end = time.monotonic() + seconds
    return lambda: time.monotonic() >= end


def connect_program(address):
    """Starts the program on the private bus (by asking for its version, printed) and answers
    the bus, its main object's interface and properties, the bus daemon's interface and the
    program's process id."""
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    main_obj = bus.get_object(SERVICE, "/MainZq")
    mainzq = dbus.Interface(main_obj, SERVICE + ".MainZq")
    props = dbus.Interface(main_obj, "org.freedesktop.DBus.Properties")
    print("program:", props.Get(SERVICE + ".MainZq", "Version"))
    daemon_iface = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                  "org.freedesktop.DBus")
    return bus, mainzq, props, daemon_iface, int(daemon_iface.GetConnectionUnixProcessID(SERVICE))


def main():
    program = os.path.realpath(sys.argv[1])
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    connections = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    work = tempfile.mkdtemp(prefix="tw-latency-bench-")
    site = Nginx(work, pages, rate="0")
    daemon, address = start_bus(work, program)
    pid = None
    try:
        bus, mainzq, props, daemon_iface, pid = connect_program(address)

        summary("bus daemon", sample(lambda: daemon_iface.GetId(), timed(5)))
        version = lambda: props.Get(SERVICE + ".MainZq", "Version")  # noqa: E731
        summary("idle program", sample(version, timed(5)))

        mainzq.SetConnectionsCount(dbus.Int32(connections))
        folder = dbus.Interface(bus.get_object(SERVICE, mainzq.AddFolder()), SERVICE + ".ZqFolder")
        proj_path = folder.AddProject()
        obj = bus.get_object(SERVICE, proj_path)
        proj = dbus.Interface(obj, SERVICE + ".ZqProject")
        pprops = dbus.Interface(obj, "org.freedesktop.DBus.Properties")
        target = os.path.join(work, "dl")
        os.makedirs(target)
        pprops.Set(SERVICE + ".ZqProject", "URL", "http://127.0.0.1:%d/" % site.port)
        pprops.Set(SERVICE + ".ZqProject", "Level", dbus.Int32(100))
        pprops.Set(SERVICE + ".ZqProject", "Directory", target)

        # The project's status is read on a bus connection of its own, so the samples stay
        # evenly spaced.
        finished = threading.Event()

        def watch():
            own = dbus.bus.BusConnection(address)
            p = dbus.Interface(own.get_object(SERVICE, proj_path), SERVICE + ".ZqProject")
            while int(p.GetStatus()) not in (2, 3, 4):
                time.sleep(0.1)
            finished.set()

        t0 = time.monotonic()
        proj.Start()
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        during = sample(version, finished.is_set)
        seconds = time.monotonic() - t0
        files = sum(len(f) for _, _, f in os.walk(target))
        print("crawl: %d pages, %d connections: %.2f s, %d files on disk" % (pages, connections, seconds, files))
        summary("during the crawl", during)
    finally:
        stop_program_and_bus(pid, daemon)
        site.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
