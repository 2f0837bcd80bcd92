"""How quickly the window's thread answers while projects change state 500 times a second.

The program runs with its window (offscreen) on a private session bus, over F folders of P
projects each (default 20 x 50 = 1,000), every project aimed at a one-page site on loopback nginx
that sends slowly, so a started project stays loading. A driver on a bus connection of its own
then starts one project and stops another, each a state change the window's tree, lists and
status bar follow, at R changes a second (default 500) for S seconds (default 20); a project is
stopped half a second after its start. Meanwhile the round trip of a cheap call (the Version
property, answered on the window's thread) is measured every 10 ms, as in monitor_latency.py.
Prints the median, 99th percentile and maximum of the bus daemon's, the idle program's and the
driven program's round trips, the rate the driver reached, the projects' states afterwards
(status 2 stopped, 6 loading) and the requests the site logged.
The goal is a 99th percentile below 50 ms while 500 states change a second.

usage: state_latency.py <tarnwell program> [changes per second] [seconds] [folders] [projects per folder]
"""
import os
import shutil
import sys
import tempfile
import threading
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "bench"))
sys.path.insert(0, os.path.join(top, "tests", "ui", "main"))
sys.path.insert(0, os.path.join(top, "tests", "ui", "automation"))
from monitor_latency import connect_program, sample, summary, timed  # noqa: E402
from window_close_e2e import Nginx  # noqa: E402
from automation_e2e import start_bus, stop_program_and_bus  # noqa: E402

import dbus  # noqa: E402
import dbus.mainloop.glib  # noqa: E402

SERVICE = "com.brevlin.Tarnwell"
STOP_AFTER = 0.5


def make_projects(bus, folders, per_folder, url, target):
    main = dbus.Interface(bus.get_object(SERVICE, "/MainZq"), SERVICE + ".MainZq")
    paths = []
    for f in range(folders):
        folder = dbus.Interface(bus.get_object(SERVICE, main.AddFolder()), SERVICE + ".ZqFolder")
        for p in range(per_folder):
            path = folder.AddProject()
            props = dbus.Interface(bus.get_object(SERVICE, path), "org.freedesktop.DBus.Properties")
            props.Set(SERVICE + ".ZqProject", "URL", url)
            props.Set(SERVICE + ".ZqProject", "Level", dbus.Int32(0))
            props.Set(SERVICE + ".ZqProject", "Directory", os.path.join(target, "%d-%d" % (f, p)))
            paths.append(path)
    return paths


def drive(address, paths, rate, stop_event, result):
    """Starts and stops projects at rate changes a second until stop_event; result gets the
    number of changes made and the seconds taken."""
    own = dbus.bus.BusConnection(address)
    projects = [dbus.Interface(own.get_object(SERVICE, p), SERVICE + ".ZqProject") for p in paths]
    lag = max(1, int(rate / 2 * STOP_AFTER))
    if lag >= len(projects):
        raise SystemExit("too few projects for %d changes a second" % rate)
    t0 = time.monotonic()
    n = 0
    while not stop_event.is_set():
        due = t0 + n / rate
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        k = n // 2
        if n % 2 == 0:
            projects[k % len(projects)].Start()
        elif k >= lag:
            projects[(k - lag) % len(projects)].Stop()
        n += 1
    result["changes"] = n
    result["seconds"] = time.monotonic() - t0


def main():
    program = os.path.realpath(sys.argv[1])
    rate = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    folders = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    per_folder = int(sys.argv[5]) if len(sys.argv) > 5 else 50
    work = tempfile.mkdtemp(prefix="tw-state-bench-")
    # One 1.6 kB page sent at 100 bytes a second: a started project is still loading when stopped.
    site = Nginx(work, 1, rate="100")
    daemon, address = start_bus(work, program)
    pid = None
    try:
        bus, mainzq, props, daemon_iface, pid = connect_program(address)
        mainzq.SetConnectionsCount(dbus.Int32(100))
        target = os.path.join(work, "dl")
        t0 = time.monotonic()
        paths = make_projects(bus, folders, per_folder, "http://127.0.0.1:%d/" % site.port, target)
        print("made %d projects in %.1f s" % (len(paths), time.monotonic() - t0))

        summary("bus daemon", sample(lambda: daemon_iface.GetId(), timed(5)))
        version = lambda: props.Get(SERVICE + ".MainZq", "Version")  # noqa: E731
        summary("idle program", sample(version, timed(5)))

        done, result = threading.Event(), {}
        driver = threading.Thread(target=drive, args=(address, paths, rate, done, result), daemon=True)
        driver.start()
        during = sample(version, timed(seconds))
        done.set()
        driver.join()
        print("driven: %d state changes in %.1f s (%.0f a second, asked %d)"
              % (result["changes"], result["seconds"], result["changes"] / result["seconds"], rate))
        summary("during the state changes", during)
        # Every project the driver touched is left stopped or, the last ones, still loading.
        states = {}
        for path in paths:
            status = int(dbus.Interface(bus.get_object(SERVICE, path), SERVICE + ".ZqProject").GetStatus())
            states[status] = states.get(status, 0) + 1
        print("project states after the run (status: projects):", dict(sorted(states.items())))
        print("requests the site logged: %d" % len(site.log()))
    finally:
        stop_program_and_bus(pid, daemon)
        site.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
