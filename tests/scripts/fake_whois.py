#!/usr/bin/env python3
"""Scripted whois servers for the whois tests.

Usage: fake_whois.py CONFIG.json
CONFIG: {"port_file": path, "log": path,
         "servers": {"127.0.0.2": {"answers": {question: answer, ...}, "default": answer}, ...}}
Every address listens on the same free port, written to port_file once all are bound. Each
connection reads one question line, logs "address<TAB>question<TAB>hex of the raw line" and sends the answer (latin-1
text), then closes. Special answers: "@silent" sends nothing and keeps the connection open;
"@huge:N" sends N bytes of text lines.
"""
import json
import os
import socket
import sys
import threading
import time


def serve(listener, address, table, log, lock):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=answer, args=(conn, address, table, log, lock), daemon=True).start()


def answer(conn, address, table, log, lock):
    with conn:
        data = b''
        conn.settimeout(10)
        try:
            while b'\n' not in data and len(data) < 4096:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
        except OSError:
            return
        raw = data.split(b'\n')[0] + (b'\n' if b'\n' in data else b'')
        question = raw.rstrip(b'\r\n').decode('latin-1')
        with lock:
            with open(log, 'a') as f:
                f.write('%s\t%s\t%s\n' % (address, question, raw.hex()))
        text = table.get('answers', {}).get(question, table.get('default', ''))
        if text == '@silent':
            time.sleep(30)
            return
        if text.startswith('@huge:'):
            size = int(text[6:])
            line = b'% ' + b'x' * 77 + b'\r\n'
            out = (line * (size // len(line) + 1))[:size]
        else:
            out = text.encode('latin-1')
        try:
            conn.sendall(out)
        except OSError:
            pass


def main():
    with open(sys.argv[1]) as f:
        config = json.load(f)
    lock = threading.Lock()
    port = 0
    listeners = []
    for address, table in config['servers'].items():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((address, port))
        s.listen(16)
        port = s.getsockname()[1]
        listeners.append((s, address, table))
    for s, address, table in listeners:
        threading.Thread(target=serve, args=(s, address, table, config['log'], lock),
                         daemon=True).start()
    tmp = config['port_file'] + '.tmp'
    with open(tmp, 'w') as f:
        f.write('%d\n' % port)
    os.rename(tmp, config['port_file'])
    while True:
        time.sleep(3600)


if __name__ == '__main__':
    main()
