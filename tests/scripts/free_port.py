#!/usr/bin/env python3
"""A loopback port that was free a moment ago, for a server a test starts next.

The port is drawn at random below the kernel's range of outgoing ports: a port the kernel hands
out for bind(0) can meanwhile become the source port of another test's connection, and a server
started on it then fails while the test talks to someone else. Run as a program, it prints one.

A port chosen here is only free until someone binds it: a server that is slow to start can find
it taken by another test's server, and a test that waits for "something answers on the port"
then talks to that server. A server of the tests' own therefore takes its port with
`listening_socket` and says which one through `announce_port` once it serves.
"""
import os
import random
import socket


def _bound_socket(host, backlog=None):
    """A socket bound to a random port of the range (listening when backlog is given)."""
    rng = random.SystemRandom()
    for attempt in range(64):
        candidate = rng.randint(12000, 32000) if attempt < 63 else 0
        s = socket.socket()
        try:
            s.bind((host, candidate))
            if backlog is not None:
                s.listen(backlog)
        except OSError:
            s.close()
            continue
        return s
    raise OSError("no free loopback port")


def free_port():
    with _bound_socket("127.0.0.1") as s:
        return s.getsockname()[1]


def listening_socket(host="127.0.0.1", backlog=64):
    """A socket already listening on a port of the same range; the port is the caller's."""
    return _bound_socket(host, backlog)


def announce_port(path, port):
    """Writes the port a server listens on to path, whole or not at all."""
    part = path + ".part"
    with open(part, "w") as f:
        f.write("%d\n" % port)
    os.replace(part, path)


if __name__ == "__main__":
    print(free_port())
