#!/usr/bin/env python3
"""A scripted SNTP server for the network-time tests.

Usage: fake_sntp.py PORTFILE
Opens one UDP socket on 127.0.0.1 per behaviour below, writes "name port" lines to PORTFILE
(renamed into place when complete) and answers until killed.
"""
import os
import select
import socket
import struct
import sys
import time

NTP_DELTA = 2208988800


def ntp(t):
    """NTP timestamp bytes of a Unix time (seconds modulo 2^32)."""
    secs = int(t // 1) + NTP_DELTA
    frac = int((t - int(t // 1)) * (1 << 32)) & 0xFFFFFFFF
    return struct.pack('>II', secs & 0xFFFFFFFF, frac)


def reply(request, t2, t3, li=0, stratum=2, mode=4, originate=None, transmit=None):
    if originate is None:
        originate = request[40:48]
    head = struct.pack('>BBbb', (li << 6) | (4 << 3) | mode, stratum, 6, -20)
    body = head + b'\0' * 20 + originate + ntp(t2) + (ntp(t3) if transmit is None else transmit)
    return body


def honest(offset, hold=0.0):
    def answer(sock, request, peer):
        t2 = time.time() + offset
        if hold:
            time.sleep(hold)
        t3 = time.time() + offset
        sock.sendto(reply(request, t2, t3), peer)
    return answer


def fixed(**kw):
    def answer(sock, request, peer):
        now = time.time()
        sock.sendto(reply(request, now, now, **kw), peer)
    return answer


def wrong_originate(sock, request, peer):
    now = time.time()
    bad = bytes(b ^ 0x55 for b in request[40:48])
    sock.sendto(reply(request, now, now, originate=bad), peer)


def wrong_then_right(sock, request, peer):
    wrong_originate(sock, request, peer)
    time.sleep(0.05)
    honest(3600.0)(sock, request, peer)


def short(sock, request, peer):
    now = time.time()
    sock.sendto(reply(request, now, now)[:47], peer)


def silent(sock, request, peer):
    pass


# Unix time of 2040-01-01 00:00:00 UTC, whose NTP seconds lie past the 2036 wrap.
Y2040 = 2208988800.0


BEHAVIOURS = {
    'honest': honest(3 * 3600.0),
    'hold': honest(3600.0, hold=0.3),
    'post2036': lambda s, r, p: honest(Y2040 - time.time())(s, r, p),
    'stratum0': fixed(stratum=0),
    'stratum16': fixed(stratum=16),
    'li3': fixed(li=3),
    'zero_transmit': fixed(transmit=b'\0' * 8),
    'client_mode': fixed(mode=3),
    'wrong_originate': wrong_originate,
    'wrong_then_right': wrong_then_right,
    'short': short,
    'silent': silent,
}


def main():
    socks = {}
    lines = []
    for name, fn in BEHAVIOURS.items():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(('127.0.0.1', 0))
        socks[s] = fn
        lines.append('%s %d\n' % (name, s.getsockname()[1]))
    tmp = sys.argv[1] + '.tmp'
    with open(tmp, 'w') as f:
        f.writelines(lines)
    os.rename(tmp, sys.argv[1])
    while True:
        ready, _, _ = select.select(list(socks), [], [])
        for s in ready:
            request, peer = s.recvfrom(1024)
            socks[s](s, request, peer)


if __name__ == '__main__':
    main()
