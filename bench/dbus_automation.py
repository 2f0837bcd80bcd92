"""Automation over the session bus, measured against the real program in one run.

1. Projects: the program starts with N projects (default 10,000) in its project list (written
   before the start, one folder), and a python3-dbus client looks every one up by IID
   (GetProjectByIID), then reads Caption and IID of every one: one call after the other (what a
   plain script does), and all calls sent at once with the replies collected as they come.
   Prints the seconds of each.
2. Listeners: a site of P pages (default 2,000) on nginx on loopback is crawled by a new project
   with no client listening to OnNewFile, then with three clients (three processes, each its own
   connection) listening, alternating, R rounds each (default 2). Prints each crawl's seconds, the
   files each listener counted and the ratio of the medians (three listeners / none).

usage: dbus_automation.py <tarnwell program> [projects] [pages] [rounds]
The program is started by bus activation on a private dbus-daemon (as in the automation e2e).
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "ui", "main"))
sys.path.insert(0, os.path.join(top, "tests", "ui", "automation"))
from window_close_e2e import Nginx  # noqa: E402
from automation_e2e import start_bus, stop_program_and_bus  # noqa: E402

import dbus  # noqa: E402
import dbus.mainloop.glib  # noqa: E402
from gi.repository import GLib  # noqa: E402

SERVICE = "com.brevlin.Tarnwell"
LISTENER = r"""
import signal, sys, dbus, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
count = [0]
def got(*args):
    count[0] += 1
bus.add_signal_receiver(got, signal_name="OnNewFile", dbus_interface="%s.MainZq", path="/MainZq")
loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
print("ready", flush=True)
loop.run()
print(count[0], flush=True)
""" % SERVICE


def write_project_list(work, count):
    """The program's project list with one folder of count projects, IIDs 1 to count."""
    data = os.path.join(work, "home", "data")
    os.makedirs(data, exist_ok=True)
    lines = ["Stream 1.2 File", "ObjectsCount=%d" % (count + 1), "[Object]", "Type=1", "Text=Bench",
             "Dir=", "Expanded=False", "Count=%d" % count]
    for i in range(1, count + 1):
        lines += ["[Object]", "Type=0", "IID=%d" % i, "Caption=Project %d" % i,
                  "URL=http://p%d.test/" % i, "Lev=1"]
    with open(os.path.join(data, "quelby.dat"), "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def bus_floor(bus, calls):
    """Seconds of calls round trips to the bus daemon itself: what no service can go below."""
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus", introspect=False)
    t0 = time.monotonic()
    for _ in range(calls):
        daemon.GetId(dbus_interface="org.freedesktop.DBus")
    return time.monotonic() - t0


def cpu_seconds(pid):
    """User plus system CPU seconds a process has used so far (all its threads)."""
    if not pid:
        return 0.0
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def projects_bench(bus, mainzq, count, pid=None):
    print("bus: %d round trips to the bus daemon itself: %.2f s" % (2 * count, bus_floor(bus, 2 * count)))
    t0 = time.monotonic()
    paths = [str(mainzq.GetProjectByIID(dbus.Int32(i))) for i in range(1, count + 1)]
    looked_up = time.monotonic() - t0
    missing = sum(1 for p in paths if p == "/")
    objects = [bus.get_object(SERVICE, p, introspect=False) for p in paths]

    t0 = time.monotonic()
    cpu0 = cpu_seconds(pid)
    seen = 0
    for o in objects:
        caption = o.Get(SERVICE + ".ZqProject", "Caption", dbus_interface="org.freedesktop.DBus.Properties")
        iid = o.Get(SERVICE + ".ZqProject", "IID", dbus_interface="org.freedesktop.DBus.Properties")
        seen += 1 if str(paths[seen]).endswith("/%d" % int(iid)) and caption is not None else 0
    one_by_one = time.monotonic() - t0
    one_by_one_cpu = cpu_seconds(pid) - cpu0

    # All requests sent before the first reply is read.
    loop = GLib.MainLoop()
    left = [2 * count]
    errors = []

    def done(*_):
        left[0] -= 1
        if left[0] == 0:
            loop.quit()

    def failed(e):
        errors.append(e)
        done()

    t0 = time.monotonic()
    cpu0 = cpu_seconds(pid)
    for o in objects:
        for name in ("Caption", "IID"):
            o.Get(SERVICE + ".ZqProject", name, dbus_interface="org.freedesktop.DBus.Properties",
                  reply_handler=done, error_handler=failed)
    loop.run()
    at_once = time.monotonic() - t0
    at_once_cpu = cpu_seconds(pid) - cpu0
    print("projects: %d looked up by IID in %.2f s (%d not found)" % (count, looked_up, missing))
    print("projects: Caption+IID of %d one call after the other: %.2f s (%d matched their path; "
          "the program used %.2f s of CPU)" % (count, one_by_one, seen, one_by_one_cpu))
    print("projects: Caption+IID of %d all sent at once: %.2f s (%d errors; the program used %.2f s of CPU)"
          % (count, at_once, len(errors), at_once_cpu))


def crawl(bus, props, folder, site, work, run):
    proj_path = folder.AddProject()
    obj = bus.get_object(SERVICE, proj_path)
    proj = dbus.Interface(obj, SERVICE + ".ZqProject")
    pprops = dbus.Interface(obj, "org.freedesktop.DBus.Properties")
    target = os.path.join(work, "dl-%d" % run)
    os.makedirs(target)
    pprops.Set(SERVICE + ".ZqProject", "URL", "http://127.0.0.1:%d/" % site.port)
    pprops.Set(SERVICE + ".ZqProject", "Level", dbus.Int32(100))
    pprops.Set(SERVICE + ".ZqProject", "Directory", target)
    t0 = time.monotonic()
    proj.Start()
    status = -1
    while True:
        status = int(proj.GetStatus())
        if status in (2, 3, 4):
            break
        time.sleep(0.02)
    seconds = time.monotonic() - t0
    files = sum(len(f) for _, _, f in os.walk(target))
    shutil.rmtree(target, ignore_errors=True)
    return seconds, status, files


def listeners_bench(bus, address, mainzq, props, work, pages, rounds):
    site = Nginx(work, pages, rate="0")
    try:
        folder = dbus.Interface(bus.get_object(SERVICE, mainzq.AddFolder()), SERVICE + ".ZqFolder")
        times = {0: [], 3: []}
        run = 0
        crawl(bus, props, folder, site, work, run)  # warms the site's pages in the page cache
        for _ in range(rounds):
            for listeners in (0, 3):
                run += 1
                procs = []
                for _ in range(listeners):
                    p = subprocess.Popen([sys.executable, "-c", LISTENER, address], stdout=subprocess.PIPE, text=True)
                    p.stdout.readline()
                    procs.append(p)
                seconds, status, files = crawl(bus, props, folder, site, work, run)
                time.sleep(0.5)  # the last signals reach the listeners
                counts = []
                for p in procs:
                    p.send_signal(signal.SIGTERM)
                    counts.append(int(p.stdout.readline() or -1))
                    p.wait()
                times[listeners].append(seconds)
                print("crawl: %d listeners: %.2f s, status %d, %d files on disk, counted %s"
                      % (listeners, seconds, status, files, counts))
        none, three = statistics.median(times[0]), statistics.median(times[3])
        print("crawl: median none %.2f s, three listeners %.2f s, ratio %.3f" % (none, three, three / none))
    finally:
        site.stop()


def main():
    program = os.path.realpath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    pages = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 2
    work = tempfile.mkdtemp(prefix="tw-dbus-bench-")
    if count > 0:
        write_project_list(work, count)
    daemon, address = start_bus(work, program)
    pid = None
    try:
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        t0 = time.monotonic()
        main_obj = bus.get_object(SERVICE, "/MainZq")
        mainzq = dbus.Interface(main_obj, SERVICE + ".MainZq")
        props = dbus.Interface(main_obj, "org.freedesktop.DBus.Properties")
        print("program:", props.Get(SERVICE + ".MainZq", "Version"), "answered %.2f s after its start"
              % (time.monotonic() - t0))
        daemon_iface = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                      "org.freedesktop.DBus")
        pid = int(daemon_iface.GetConnectionUnixProcessID(SERVICE))
        if count > 0:
            projects_bench(bus, mainzq, count, pid)
        if pages > 0:
            listeners_bench(bus, address, mainzq, props, work, pages, rounds)
    finally:
        stop_program_and_bus(pid, daemon)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
