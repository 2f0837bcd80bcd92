"""The program maps its BitTorrent port on a real UPnP gateway: miniupnpd (nftables) runs in a
router namespace, the program (headless, downloading a torrent that never ends) in a namespace
of its own on the router's LAN, a third namespace stands for the Internet.

  - the router's NOTIFY, arriving after the program's listener started, gets the mapping: upnpc
    lists the program's port for its address with the program's description;
  - the router's NOTIFYs repeat (and a copy is sent once more): its description is read once;
  - a NOTIFY whose location names another host than its sender, and a search answer, are never
    followed (a gateway of our own at those locations sees no request);
  - once the program has ended (Ctrl-C), upnpc lists no mapping for it.

Datagrams the program handles in order are followed by a "marker": a NOTIFY of a gateway of our
own on the router, whose description (without the service) the program reads; once it is read,
everything sent before it has been handled.

Usage: upnp_router.py <tarnwell>"""
import os
import shutil
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402
import peers  # noqa: E402

LAN_ROUTER, LAN_PROGRAM = "192.168.77.1", "192.168.77.2"
# The router's external address must look public to miniupnpd (it refuses private ones); it
# exists only inside these namespaces, which have no way out.
WAN_ROUTER, WAN_PEER = "11.53.0.1", "11.53.0.2"
ROUTER_HTTP = 5000
ROOT_DESC = "http://%s:%d/rootDesc.xml" % (LAN_ROUTER, ROUTER_HTTP)
SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"
NFT_RULES = """
table inet filter {
  chain forward { type filter hook forward priority 0; policy drop; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept;
                     jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept;
                      jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
"""


def notify(location, nt=SERVICE):
    return ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=120\r\n"
            "LOCATION: %s\r\nNT: %s\r\nNTS: ssdp:alive\r\nUSN: uuid:test::%s\r\n\r\n" %
            (location, nt, nt)).encode()


class Recorder(ThreadingHTTPServer):
    """An HTTP server that records each request's path; GET answers with a device description
    that offers no port mapping service."""

    def __init__(self, address, answer=None):
        self.paths = []
        self.lock = threading.Lock()
        self.answer = answer
        server = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                with server.lock:
                    server.paths.append(self.path)
                body = server.answer(self) if server.answer else (
                    b"<?xml version=\"1.0\"?><root><device><serviceList></serviceList>"
                    b"</device></root>")
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *a):
                pass

        super().__init__(address, Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def seen(self, path):
        with self.lock:
            return path in self.paths


class Router:
    """The namespaces, miniupnpd and our servers on the router."""

    def __init__(self, work):
        self.work = work
        self.spaces = netns.Namespaces()
        self.router = self.spaces.add("router")
        self.program = self.spaces.add("program")
        wan = self.spaces.add("wan")
        self.lan_if, _ = self.spaces.veth(self.router, self.program, LAN_ROUTER, LAN_PROGRAM, 24)
        self.wan_if, _ = self.spaces.veth(self.router, wan, WAN_ROUTER, WAN_PEER, 24)
        subprocess.run(netns.prefix(self.program) + ["ip", "route", "add", "default", "via",
                                                     LAN_ROUTER], check=True)
        subprocess.run(netns.prefix(self.router) + ["ip", "route", "add", "default", "via",
                                                    WAN_PEER], check=True)
        subprocess.run(netns.prefix(self.router) + ["nft", "-f", "-"], input=NFT_RULES.encode(),
                       check=True)
        self.daemon = None
        self.daemon_log = os.path.join(work, "miniupnpd.log")
        self.servers = []
        self.held = []

        def make():
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                           socket.inet_aton(LAN_ROUTER))
            silent = socket.socket()
            silent.bind((LAN_ROUTER, 0))
            silent.listen()
            return (udp, silent, Recorder((LAN_ROUTER, 0), self.tracker_reply),
                    Recorder(("0.0.0.0", 0)))

        self.udp, self.silent, self.tracker, self.gateway = netns.in_netns(self.router, make)
        self.servers = [self.tracker, self.gateway]
        self.announced_port = None
        threading.Thread(target=self.hold_peers, daemon=True).start()

    def tracker_reply(self, handler):
        """One peer that accepts and never answers: the torrent stays busy."""
        m = re.search(r"[?&]port=(\d+)", handler.path)
        if m:
            self.announced_port = int(m.group(1))
        peer = socket.inet_aton(LAN_ROUTER) + self.silent.getsockname()[1].to_bytes(2, "big")
        return b"d8:intervali1800e5:peers6:" + peer + b"e"

    def hold_peers(self):
        try:
            while True:
                self.held.append(self.silent.accept()[0])
        except OSError:
            pass

    def send(self, datagram, to=("239.255.255.250", 1900)):
        self.udp.sendto(datagram, to)

    def marker(self, n):
        """A NOTIFY of our own gateway; true once the program has read its description."""
        path = "/marker%d.xml" % n
        location = "http://%s:%d%s" % (LAN_ROUTER, self.gateway.server_address[1], path)
        for _ in range(100):
            self.send(notify(location))
            for _ in range(10):
                if self.gateway.seen(path):
                    return True
                time.sleep(0.05)
        return False

    def start_daemon(self):
        conf = os.path.join(self.work, "miniupnpd.conf")
        with open(conf, "w") as f:
            f.write("ext_ifname=%s\nlistening_ip=%s\nhttp_port=%d\nenable_natpmp=no\n"
                    "enable_upnp=yes\nsecure_mode=yes\nnotify_interval=2\n"
                    "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                    "allow 1024-65535 192.168.77.0/24 1024-65535\n"
                    "deny 0-65535 0.0.0.0/0 0-65535\n" % (self.wan_if, self.lan_if, ROUTER_HTTP))
        self.log = open(self.daemon_log, "wb")
        self.daemon = subprocess.Popen(
            netns.prefix(self.router) + ["miniupnpd", "-f", conf, "-d", "-4", "-P",
                                         os.path.join(self.work, "miniupnpd.pid")],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def mappings(self):
        """(external port, internal port, description) of the program's address, as upnpc
        lists them (run on the router, so its own requests come from the router's address)."""
        r = subprocess.run(netns.prefix(self.router) + ["upnpc", "-u", ROOT_DESC, "-l"],
                           capture_output=True, text=True, timeout=60)
        return [(int(a), int(b), d) for a, b, d in re.findall(
            r"TCP\s+(\d+)->%s:(\d+)\s+'([^']*)'" % re.escape(LAN_PROGRAM), r.stdout)]

    def program_requests(self):
        """The requests miniupnpd logged from the program's address, and the port mappings it
        added and deleted."""
        with open(self.daemon_log, "rb") as f:
            text = f.read().decode("latin-1")
        gets = re.findall(r"HTTP REQUEST from %s:\d+ : GET (\S+)" % re.escape(LAN_PROGRAM), text)
        adds = re.findall(r"AddPortMapping: ext port (\d+) to %s:" % re.escape(LAN_PROGRAM), text)
        deletes = re.findall(r"SOAPAction: \S+#DeletePortMapping", text)
        return gets, adds, deletes

    def close(self):
        if self.daemon and self.daemon.poll() is None:
            self.daemon.terminate()
            try:
                self.daemon.wait(10)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()
        if self.daemon:
            self.log.close()
        for s in self.servers:
            s.shutdown()
            s.server_close()
        self.silent.close()
        for s in self.held:
            s.close()
        self.udp.close()
        self.spaces.close()


def wait_until(pred, seconds):
    end = time.time() + seconds
    while time.time() < end:
        value = pred()
        if value:
            return value
        time.sleep(0.2)
    return None


def main():
    program = os.path.abspath(sys.argv[1])
    for p in ("miniupnpd", "upnpc", "nft", "mktorrent"):
        if not shutil.which(p):
            print("FAIL %s is not installed" % p)
            return 1
    netns.end_on_sigterm()
    failures = []
    with tempfile.TemporaryDirectory(prefix="bt-upnp-") as work:
        router = Router(work)
        run = None
        try:
            content = os.path.join(work, "content")
            os.makedirs(content)
            with open(os.path.join(content, "a.bin"), "wb") as f:
                f.write(os.urandom(1 << 20))
            torrent = os.path.join(work, "x.torrent")
            subprocess.run(["mktorrent", "-l", "16", "-a", "http://%s:%d/announce" % (
                LAN_ROUTER, router.tracker.server_address[1]), "-o", torrent, content],
                check=True, stdout=subprocess.DEVNULL)
            home = os.path.join(work, "home")
            os.makedirs(home)
            run_log = open(os.path.join(work, "run.err"), "wb")
            run = subprocess.Popen(
                netns.prefix(router.program) + [
                    program, "/donotshow", "/new=url=bttp://" + torrent + ",run=true",
                    "/log=" + os.path.join(home, "run.log"), "/close"],
                env=dict(os.environ, TARNWELL_HOME=home), stdout=subprocess.DEVNULL,
                stderr=run_log, stdin=subprocess.DEVNULL)
            port = wait_until(lambda: router.announced_port, 120)
            if not port:
                raise RuntimeError("the program never announced the torrent")
            if not router.marker(1):
                raise RuntimeError("the program does not follow a gateway's NOTIFY")
            # A forged location (another host than the sender) and a search answer.
            bogus = router.gateway.server_address[1]
            router.send(notify("http://%s:%d/forged.xml" % (WAN_ROUTER, bogus)))
            router.send(("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\n"
                         "USN: uuid:test::%s\r\nLOCATION: http://%s:%d/search.xml\r\n\r\n" %
                         (SERVICE, SERVICE, LAN_ROUTER, bogus)).encode(), (LAN_PROGRAM, 1900))
            router.start_daemon()
            mapped = wait_until(lambda: [m for m in router.mappings() if m[0] == port], 60)
            if not mapped:
                failures.append("no mapping of port %d after the router's NOTIFY" % port)
            elif mapped[0][1] != port or not re.fullmatch(r"Zq BT port #\d{1,2}", mapped[0][2]):
                failures.append("the mapping is %r" % (mapped,))
            # The router's NOTIFY once more, then a marker: both handled.
            router.send(notify(ROOT_DESC))
            if not router.marker(2):
                failures.append("the second marker was not followed")
            run.send_signal(signal.SIGINT)
            try:
                run.wait(120)
            except subprocess.TimeoutExpired:
                failures.append("the program did not end after Ctrl-C")
            left = [m for m in router.mappings() if m[0] == port]
            if left:
                failures.append("the mapping outlived the program: %r" % (left,))
            gets, adds, deletes = router.program_requests()
            if gets.count("/rootDesc.xml") != 1:
                failures.append("the router's description was read %d times" %
                                gets.count("/rootDesc.xml"))
            if str(port) not in adds:
                failures.append("miniupnpd added no mapping of port %d: %r" % (port, adds))
            if not deletes:
                failures.append("no DeletePortMapping reached miniupnpd")
            wrong = [p for p in router.gateway.paths if not p.startswith("/marker")]
            if wrong:
                failures.append("a forged location or a search answer was followed: %r" % wrong)
        except RuntimeError as e:
            failures.append(str(e))
        finally:
            if run and run.poll() is None:
                run.kill()
                run.wait()
            router.close()
            if failures:
                for name in ("miniupnpd.log", "run.err"):
                    path = os.path.join(work, name)
                    if os.path.exists(path):
                        with open(path, "rb") as f:
                            print("---", name, "\n" + f.read().decode("latin-1")[-3000:])
    for f in failures:
        print("FAIL", f)
    print("passed" if not failures else "%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
