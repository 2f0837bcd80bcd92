"""The real program driven over its session bus by a python3-dbus client.

- A private dbus-daemon whose service folder (a temporary XDG_DATA_HOME) holds the activation
  file: asking for /MainZq starts the program.
- The client adds a folder and a project, sets URL (with a "runbefore=touch" line) and Level,
  starts it against a site on nginx on loopback and waits until GetStatus says Downloaded.
- Every page of the site is on disk, the runbefore line was turned off and its file never made,
  and the password put through the bus never reads back.
- The client receives OnNewFile for exactly the files saved, then OnDownloadComplete.
- A page filter the client registers sees every page before its parse; what it adds is in every
  saved page.

usage: automation_e2e.py <tarnwell program>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "main"))
from window_close_e2e import Nginx  # noqa: E402

import dbus  # noqa: E402
import dbus.mainloop.glib  # noqa: E402
import dbus.service  # noqa: E402
from gi.repository import GLib  # noqa: E402

SERVICE = "com.brevlin.Tarnwell"
PAGES = 12
problems = []


def check(cond, text):
    if not cond:
        problems.append(text)
    return cond


FILTERED = b"<!-- filtered by the client -->"


class PageFilter(dbus.service.Object):
    """Adds a comment to every page it is given."""

    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.seen = []

    @dbus.service.method(SERVICE + ".PageFilter", in_signature="issay", out_signature="ay", byte_arrays=True)
    def OnPageLoaded(self, iid, url, header, contents):
        self.seen.append(str(url))
        return dbus.ByteArray(bytes(contents) + FILTERED)


def start_bus(work, program):
    services = os.path.join(work, "xdg", "dbus-1", "services")
    os.makedirs(services)
    with open(os.path.join(services, SERVICE + ".service"), "w") as f:
        f.write("[D-BUS Service]\nName=%s\nExec=%s\n" % (SERVICE, program))
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = os.path.join(work, "xdg")
    env["TARNWELL_HOME"] = os.path.join(work, "home")
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0:strict_string_checks=0"
    log = open(os.path.join(work, "bus.log"), "w")
    # Its own process group: the programs it starts go with it whatever happens to the test.
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                              env=env, stdout=subprocess.PIPE, stderr=log, text=True, start_new_session=True)
    address = daemon.stdout.readline().strip()
    return daemon, address


def stop_program_and_bus(pid, daemon, wait_s=30):
    """Ends the program (SIGTERM, SIGKILL after wait_s) and the private bus with what it started."""
    if pid:
        os.kill(pid, 15)
        for _ in range(wait_s * 10):
            try:
                os.kill(pid, 0)
            except OSError:
                break
            time.sleep(0.1)
        else:
            os.kill(pid, 9)
    try:
        os.killpg(daemon.pid, 15)
    except OSError:
        pass
    daemon.wait()


def main(program):
    work = tempfile.mkdtemp(prefix="tw-dbus-e2e-")
    site = Nginx(work, PAGES, rate="0")
    daemon, address = start_bus(work, program)
    pid = None
    try:
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        main_obj = bus.get_object(SERVICE, "/MainZq")  # activation starts the program
        mainzq = dbus.Interface(main_obj, SERVICE + ".MainZq")
        props = dbus.Interface(main_obj, "org.freedesktop.DBus.Properties")
        check(str(props.Get(SERVICE + ".MainZq", "Version")).startswith("Brevlin Tarnwell"), "Version")
        daemon_iface = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                      "org.freedesktop.DBus")
        pid = int(daemon_iface.GetConnectionUnixProcessID(SERVICE))

        folder_path = mainzq.AddFolder()
        check(folder_path != "/", "AddFolder gave no folder")
        folder = dbus.Interface(bus.get_object(SERVICE, folder_path), SERVICE + ".ZqFolder")
        project_path = folder.AddProject()
        check(str(project_path).startswith("/Project/"), "AddProject gave %s" % project_path)
        proj_obj = bus.get_object(SERVICE, project_path)
        proj = dbus.Interface(proj_obj, SERVICE + ".ZqProject")
        pprops = dbus.Interface(proj_obj, "org.freedesktop.DBus.Properties")
        marker = os.path.join(work, "ran-before")
        url = "http://127.0.0.1:%d/" % site.port
        pprops.Set(SERVICE + ".ZqProject", "URL", "%s\r\nrunbefore=touch %s" % (url, marker))
        pprops.Set(SERVICE + ".ZqProject", "Level", dbus.Int32(5))
        pprops.Set(SERVICE + ".ZqProject", "Password", "secret")
        check(str(pprops.Get(SERVICE + ".ZqProject", "Password")) == "", "the password read back")
        got_url = str(pprops.Get(SERVICE + ".ZqProject", "URL"))
        check("#runbefore" in got_url.replace(" ", ""), "the runbefore line stayed on: %r" % got_url)
        check(proj.GetStatus() == 0, "a new project is not NotLoaded")

        # Events are received as a script would (the match is in place when this returns).
        events = []
        bus.add_signal_receiver(lambda *args, **kw: events.append((kw["member"], args)),
                                dbus_interface=SERVICE + ".MainZq", path="/MainZq",
                                member_keyword="member")
        context = GLib.MainContext.default()

        def pump():
            while context.pending():
                context.iteration(False)

        page_filter = PageFilter(bus, "/filter")
        mainzq.RegisterPageFilter(dbus.ObjectPath("/filter"))

        proj.Start()
        deadline = time.monotonic() + 120
        status = -1
        while time.monotonic() < deadline:
            pump()
            status = int(proj.GetStatus())
            if status in (2, 3, 4):
                break
            time.sleep(0.2)
        check(status == 3, "GetStatus after the run: %d" % status)
        # The site's start page is saved under the program's default document name.
        saved = set()
        download = str(props.Get(SERVICE + ".MainZq", "DownloadDirectory")).replace("\\", "/")
        for _, _, files in os.walk(download):
            saved.update(files)
        expected = {"default.htm"} | {"p%d.html" % n for n in range(1, PAGES)}
        check(expected <= saved, "missing on disk: %s (saved %s in %s)" % (sorted(expected - saved), sorted(saved), download))
        check(not os.path.exists(marker), "the runbefore program ran")
        check(len(page_filter.seen) == PAGES, "the page filter saw %d pages" % len(page_filter.seen))
        unfiltered = []
        for top, _, files in os.walk(download):
            for name in files:
                if name.endswith((".htm", ".html")):
                    with open(os.path.join(top, name), "rb") as f:
                        if FILTERED not in f.read():
                            unfiltered.append(name)
        check(not unfiltered, "saved without the filter's change: %s" % unfiltered)
        # OnNewFile for exactly the files on disk, then OnDownloadComplete.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not any(m == "OnDownloadComplete" for m, _ in events):
            pump()
            time.sleep(0.05)
        files = [os.path.basename(str(a[2]).replace("\\", "/")) for m, a in events if m == "OnNewFile"]
        check(sorted(files) == sorted(f for f in saved if f.endswith((".htm", ".html"))),
              "OnNewFile for %s, on disk %s" % (sorted(files), sorted(saved)))
        iid = int(pprops.Get(SERVICE + ".ZqProject", "IID"))
        check(events and events[-1][0] == "OnDownloadComplete" and int(events[-1][1][0]) == iid,
              "OnDownloadComplete is not last: %s" % [m for m, _ in events[-3:]])
        check(all(int(a[0]) == iid for m, a in events if m == "OnNewFile"), "OnNewFile of another project")

        # The late-bound content search over the saved pages.
        dispatch = dbus.Interface(proj_obj, SERVICE + ".Dispatch")
        words = dbus.Array([dbus.String("Page", variant_level=1)], signature="v")
        index = int(dispatch.Invoke(dbus.Int32(300), dbus.UInt16(1), words))
        one = lambda v: dbus.Array([dbus.Int32(v, variant_level=1)], signature="v")  # noqa: E731
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and int(dispatch.Invoke(dbus.Int32(301), dbus.UInt16(1), one(index))) != 101:
            time.sleep(0.1)
        found = int(dispatch.Invoke(dbus.Int32(302), dbus.UInt16(1), one(index)))
        check(found == PAGES, "SEARCHCONTENTS found %d of %d pages" % (found, PAGES))
        try:
            dispatch.Invoke(dbus.Int32(303), dbus.UInt16(1),
                            dbus.Array([dbus.Int32(index + 5, variant_level=1), dbus.Int32(0, variant_level=1)],
                                       signature="v"))
            check(False, "SEARCHRESULT of no search answered")
        except dbus.exceptions.DBusException as e:
            check(e.get_dbus_name() == SERVICE + ".Error.BadIndex", e.get_dbus_name())

        # A deleted project's path answers UnknownObject.
        try:
            dbus.Interface(bus.get_object(SERVICE, "/Project/99999", introspect=False),
                           SERVICE + ".ZqProject").Start()
            check(False, "a path of no project answered")
        except dbus.exceptions.DBusException as e:
            check(e.get_dbus_name() == SERVICE + ".Error.UnknownObject", e.get_dbus_name())
    finally:
        stop_program_and_bus(pid, daemon, 20)
        site.stop()
        shutil.rmtree(work, ignore_errors=True)
    if problems:
        print("\n".join(problems))
        sys.exit(1)
    print("automation e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1])
