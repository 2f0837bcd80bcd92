#!/usr/bin/env python3
"""A loopback port that was free a moment ago, for a server a test starts next.

The port is drawn at random below the kernel's range of outgoing ports: a port the kernel hands
out for bind(0) can meanwhile become the source port of another test's connection, and a server
started on it then fails while the test talks to someone else. Run as a program, it prints one.
"""
import random
import socket


def free_port():
    rng = random.SystemRandom()
    for attempt in range(64):
        candidate = rng.randint(12000, 32000) if attempt < 63 else 0
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", candidate))
            except OSError:
                continue
            return s.getsockname()[1]
    raise OSError("no free loopback port")


if __name__ == "__main__":
    print(free_port())
