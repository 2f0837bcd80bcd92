"""Network namespaces for the BitTorrent client's tests and benchmark: made by one run, joined
by veth pairs (or by a delay line), removed by that run even when it fails (close(), at exit,
on SIGTERM through end_on_sigterm), and, should the run have been killed, by the next run.

Names carry the process id of their run: namespaces "twbt-<pid>-<tag>", interfaces
"twbt<pid><letter>". Needs root and iproute2 (ip, tc).

Run as a program ("netns.py delay-line MS IF_A IF_B"), it is the delay line itself: two TUN
devices, every packet read from one written to the other MS milliseconds later."""
import atexit
import collections
import ctypes
import fcntl
import ipaddress
import itertools
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)
_serial = itertools.count()  # names made by this process


def end_on_sigterm():
    """A SIGTERM (a test runner's time limit) ends the script through its finally blocks and
    exit handlers, so namespaces and peers are removed."""
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(143))


def _ip(*args, ns=None):
    cmd = ["ip"] + (["-n", ns] if ns else []) + list(args)
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(cmd), r.stderr.strip()))
    return r.stdout


def remove_stale():
    """Removes the namespaces and interfaces of runs whose process has ended."""
    names = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True).stdout
    for name in re.findall(r"^(twbt-(\d+)(?:-\w+)?)\b", names, re.M):
        if not os.path.exists("/proc/" + name[1]):
            subprocess.run(["ip", "netns", "del", name[0]], capture_output=True)
    for name, pid in re.findall(r"^\d+: (twbt(\d+)[a-z]{2})[@:]", links, re.M):
        if not os.path.exists("/proc/" + pid):
            subprocess.run(["ip", "link", "del", name], capture_output=True)


def free_pair():
    """Two addresses of a /30 of 198.18.0.0/15 (the range set aside for benchmarks) that no
    interface of this namespace holds."""
    used = _ip("-4", "-o", "addr")
    base = ipaddress.ip_address("198.18.0.0")
    index = os.getpid() % 32768
    while str(base + index * 4 + 1) in used or str(base + index * 4 + 2) in used:
        index = (index + 1) % 32768
    return str(base + index * 4 + 1), str(base + index * 4 + 2)


def in_netns(name, fn):
    """fn() run on a thread inside namespace name (None: this one); its result. Sockets made
    there belong to that namespace and may be used from any thread afterwards."""
    out = {}

    def run():
        try:
            if name:
                fd = os.open("/run/netns/" + name, os.O_RDONLY)
                try:
                    if _libc.setns(fd, CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), "setns " + name)
                finally:
                    os.close(fd)
            out["value"] = fn()
        except BaseException as e:  # handed to the caller
            out["error"] = e

    t = threading.Thread(target=run)
    t.start()
    t.join()
    if "error" in out:
        raise out["error"]
    return out["value"]


class Namespaces:
    """The namespaces and links of one run."""

    def __init__(self):
        for p in ("ip", "tc"):
            if not shutil.which(p):
                raise RuntimeError(p + " (iproute2) is not installed")
        remove_stale()
        self.pid = os.getpid()
        self.names = []
        self.host_links = []
        self.helpers = []
        self.closed = False
        atexit.register(self.close)

    def add(self, tag):
        """A new namespace with its loopback up; its name."""
        name = "twbt-%d-%s" % (self.pid, tag)
        _ip("netns", "add", name)
        self.names.append(name)
        _ip("link", "set", "lo", "up", ns=name)
        return name

    def _ifname(self):
        n = next(_serial)
        return "twbt%d%s%s" % (self.pid, chr(97 + n // 26 % 26), chr(97 + n % 26))

    def _place(self, ifname, ns, addr, peer, plen):
        if ns:
            _ip("link", "set", ifname, "netns", ns)
        else:
            self.host_links.append(ifname)
        if peer:
            _ip("addr", "add", addr, "peer", peer, "dev", ifname, ns=ns)
        else:
            _ip("addr", "add", "%s/%d" % (addr, plen), "dev", ifname, ns=ns)
        _ip("link", "set", ifname, "up", ns=ns)

    def veth(self, a, b, addr_a, addr_b, plen=30):
        """A veth pair between namespaces a and b (None: this one), with these addresses;
        the names of its two ends."""
        if_a, if_b = self._ifname(), self._ifname()
        _ip("link", "add", if_a, "type", "veth", "peer", "name", if_b)
        self._place(if_a, a, addr_a, None, plen)
        self._place(if_b, b, addr_b, None, plen)
        return if_a, if_b

    def delay_line(self, a, b, addr_a, addr_b, ms):
        """A point-to-point link between a and b through two TUN devices and a process that
        passes every packet on ms milliseconds later (for kernels without netem)."""
        if_a, if_b = self._ifname(), self._ifname()
        p = subprocess.Popen([sys.executable, os.path.abspath(__file__), "delay-line", str(ms),
                              if_a, if_b], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.helpers.append(p)
        if p.stdout.readline().strip() != b"ready":
            raise RuntimeError("the delay line did not start")
        self._place(if_a, a, addr_a, addr_b, 32)
        self._place(if_b, b, addr_b, addr_a, 32)
        return if_a, if_b

    def close(self):
        if self.closed:
            return
        self.closed = True
        for p in self.helpers:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for ifname in self.host_links:
            subprocess.run(["ip", "link", "del", ifname], capture_output=True)
        for name in self.names:
            subprocess.run(["ip", "netns", "del", name], capture_output=True)


def prefix(ns):
    """The command prefix that runs a program inside namespace ns."""
    return ["ip", "netns", "exec", ns] if ns else []


class NetnsPair:
    """A namespace of its own joined to this one: host_addr is this side's address, peer_addr
    the namespace's. With delay_ms each side holds back what it sends by that long: tc netem on
    a veth pair, or, where the kernel has no netem, a delay line (how says `link`)."""

    def __init__(self, delay_ms=0):
        self.spaces = Namespaces()
        try:
            self.name = self.spaces.add("pair%d" % next(_serial))
            self.host_addr, self.peer_addr = free_pair()
            self.link = "veth"
            if delay_ms and not netem_available():
                self.spaces.delay_line(None, self.name, self.host_addr, self.peer_addr,
                                       delay_ms)
                self.link = ("a delay line of %d ms each way over TUN devices (this kernel has "
                             "no netem)" % delay_ms)
                return
            host_if, peer_if = self.spaces.veth(None, self.name, self.host_addr,
                                                self.peer_addr)
            if delay_ms:
                # A queue long enough for a fast transfer's packets in flight.
                netem = ["root", "netem", "delay", "%dms" % delay_ms, "limit", "100000"]
                for cmd in (["tc", "qdisc", "add", "dev", host_if] + netem,
                            prefix(self.name) + ["tc", "qdisc", "add", "dev", peer_if] + netem):
                    subprocess.run(cmd, check=True, capture_output=True)
                self.link = "veth with tc netem delay %d ms each way" % delay_ms
        except BaseException:
            self.spaces.close()
            raise

    def prefix(self):
        return prefix(self.name)

    def close(self):
        self.spaces.close()


def netem_available():
    """Whether tc can put a netem queue on an interface (the kernel may lack it)."""
    spaces = Namespaces()
    try:
        ns = spaces.add("probe")
        r = subprocess.run(prefix(ns) + ["tc", "qdisc", "add", "dev", "lo", "root", "netem",
                                         "delay", "1ms"], capture_output=True)
        return r.returncode == 0
    finally:
        spaces.close()


# ---- the delay line ---------------------------------------------------------------------------

TUNSETIFF, TUNSETOFFLOAD = 0x400454CA, 0x400454D0
IFF_TUN, IFF_NO_PI, IFF_VNET_HDR = 0x0001, 0x1000, 0x4000
TUN_F_CSUM, TUN_F_TSO4, TUN_F_TSO6 = 0x01, 0x02, 0x04
QUEUE_LIMIT = 64 << 20  # bytes held per direction; beyond it packets are dropped


def _open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    # With a header per packet and segmentation offloads, TCP hands over segments of up to
    # 64 KiB that the receiving side splits into packets of the link's size: a fraction of
    # the packets pass through here, and the delay line keeps up with fast transfers.
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH22x", name.encode(),
                                           IFF_TUN | IFF_NO_PI | IFF_VNET_HDR))
    fcntl.ioctl(fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6)
    os.set_blocking(fd, False)
    return fd


def delay_line(ms, if_a, if_b):
    delay = ms / 1000.0
    fa, fb = _open_tun(if_a), _open_tun(if_b)
    parent = os.getppid()
    other = {fa: fb, fb: fa}
    queues = {fa: collections.deque(), fb: collections.deque()}  # packets read from the key
    held = {fa: 0, fb: 0}
    print("ready", flush=True)
    while os.getppid() == parent:
        now = time.monotonic()
        for src, q in queues.items():
            while q and q[0][0] <= now:
                data = q.popleft()[1]
                held[src] -= len(data)
                try:
                    os.write(other[src], data)
                except OSError:
                    pass  # lost, as on a wire
        due = [q[0][0] for q in queues.values() if q]
        wait = max(0.0, min(due) - now) if due else 1.0
        ready, _, _ = select.select([fa, fb], [], [], min(wait, 1.0))
        for fd in ready:
            for _ in range(256):
                try:
                    data = os.read(fd, 65536)
                except BlockingIOError:
                    break
                if held[fd] + len(data) <= QUEUE_LIMIT:
                    queues[fd].append((time.monotonic() + delay, data))
                    held[fd] += len(data)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "delay-line":
        signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
        delay_line(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
