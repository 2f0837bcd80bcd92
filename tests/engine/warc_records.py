#!/usr/bin/env python3
"""The WARC file of a crawl, read back by two readers.

A Python peer serves, over plain HTTP, a page linking to a chunked reply (with a chunk
extension) and to a gzip-encoded file, and over HTTPS (a test authority) a chunked page. The
program crawls them with a "warcfile=" option line. The file is then read:
- by a strict reader of this test's own, written from the WARC format: every record is a
  version line, header fields, a blank line, exactly Content-Length bytes and "\\r\\n\\r\\n";
  every response block is an HTTP message whose framing holds exactly (a Content-Length that
  is the body's length, or a chunked body that ends where the block ends); the payload is
  byte for byte what the server sent (the gzip file still compressed); the response records
  carry the real address connected to (127.0.0.1) and each request record points at its
  response;
- by the npm package warcio, whose raw payload must be the server's bytes as well, and whose
  decoded content the text behind them.

usage: warc_records.py <tarnwell executable>
"""
import gzip
import http.server
import json
import os
import re
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
from test_ca import TestCa  # noqa: E402

WARCIO = os.path.join(HERE, "..", "..", ".deps", "node", "node_modules", "warcio")

CHUNKS = [b"<html><body>", b"the chunked page, ", b"in four chunks", b"</body></html>"]
CHUNKED = b"".join(CHUNKS)
TEXT = b"a text sent gzip-encoded, " * 40
GZIPPED = gzip.compress(TEXT, mtime=0)
SECURE_CHUNKS = [b"<html><body>over ", b"TLS, chunked</body></html>"]
SECURE = b"".join(SECURE_CHUNKS)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def chunked(self, chunks):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for i, c in enumerate(chunks):
            ext = b";note=x" if i == 1 else b""
            self.wfile.write(b"%x%s\r\n%s\r\n" % (len(c), ext, c))
        self.wfile.write(b"0\r\n\r\n")

    def do_GET(self):
        if self.path == "/index.html":
            body = b'<html><body><a href="chunked.html">c</a> <a href="data.gz">g</a></body></html>'
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/chunked.html":
            self.chunked(CHUNKS)
        elif self.path == "/secure.html":
            self.chunked(SECURE_CHUNKS)
        elif self.path == "/data.gz":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(GZIPPED)))
            self.end_headers()
            self.wfile.write(GZIPPED)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def read_records(data):
    """The records of a WARC file, read strictly; raises ValueError on any fault."""
    records = []
    pos = 0
    while pos < len(data):
        end = data.find(b"\r\n\r\n", pos)
        if end < 0:
            raise ValueError("a record header without its end at %d" % pos)
        lines = data[pos:end].split(b"\r\n")
        if not re.fullmatch(rb"WARC/(0\.17|1\.0|1\.1)", lines[0]):
            raise ValueError("no version line at %d: %r" % (pos, lines[0]))
        fields = {}
        for line in lines[1:]:
            name, sep, value = line.partition(b":")
            if not sep or not name or name != name.strip():
                raise ValueError("a bad field line: %r" % line)
            fields[name.decode().lower()] = value.strip().decode()
        for need in ("warc-type", "warc-record-id", "warc-date", "content-length"):
            if need not in fields:
                raise ValueError("a record without %s: %r" % (need, fields))
        length = int(fields["content-length"])
        start = end + 4
        block = data[start:start + length]
        if len(block) != length or data[start + length:start + length + 4] != b"\r\n\r\n":
            raise ValueError("the block of %s does not end after %d bytes" % (fields, length))
        records.append((fields, block))
        pos = start + length + 4
    return records


def http_payload(block):
    """The body of an HTTP message, its framing checked against the block."""
    end = block.find(b"\r\n\r\n")
    if end < 0:
        raise ValueError("an HTTP message without the end of its header")
    head = block[:end].decode("latin-1").split("\r\n")
    if not re.fullmatch(r"HTTP/1\.[01] \d{3}( .*)?", head[0]):
        raise ValueError("a bad status line %r" % head[0])
    fields = {}
    for line in head[1:]:
        name, _, value = line.partition(":")
        fields.setdefault(name.strip().lower(), []).append(value.strip())
    body = block[end + 4:]
    if "transfer-encoding" in fields:
        if fields["transfer-encoding"] != ["chunked"]:
            raise ValueError("a transfer coding the reader cannot take off: %r" % fields)
        out, pos = b"", 0
        while True:
            eol = body.find(b"\r\n", pos)
            if eol < 0:
                raise ValueError("a chunk size line without its end")
            size = int(body[pos:eol].split(b";")[0], 16)
            pos = eol + 2
            if size == 0:
                if body[pos:] != b"\r\n":
                    raise ValueError("bytes after the last chunk: %r" % body[pos:])
                return fields, out
            out += body[pos:pos + size]
            if body[pos + size:pos + size + 2] != b"\r\n":
                raise ValueError("a chunk without its line end")
            pos += size + 2
    if "content-length" in fields:
        if fields["content-length"] != [str(len(body))]:
            raise ValueError("Content-Length %r but %d bytes" % (fields["content-length"], len(body)))
    return fields, body


WARCIO_SCRIPT = r"""
const { WARCParser } = require(process.argv[2]);
const fs = require('fs');
(async () => {
  const out = [];
  for await (const r of new WARCParser(fs.createReadStream(process.argv[3]))) {
    if (r.warcType !== 'response') continue;
    const raw = Buffer.from(await r.readFully(false));
    out.push({url: r.warcTargetURI, ip: r.warcHeaders.headers.get('WARC-IP-Address'),
              status: r.httpHeaders.statusCode, raw: raw.toString('base64')});
  }
  for await (const r of new WARCParser(fs.createReadStream(process.argv[3]))) {
    if (r.warcType !== 'response') continue;
    const o = out.find(x => x.url === r.warcTargetURI);
    o.decoded = Buffer.from(await r.readFully(true)).toString('base64');
  }
  console.log(JSON.stringify(out));
})().catch(e => { console.log('error ' + e); process.exit(1); });
"""


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tw-warc-")
    problems = []
    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    try:
        ca = TestCa(os.path.join(work, "ca"))
        secure.socket = ca.context("valid").wrap_socket(secure.socket, server_side=True)
        for s in (plain, secure):
            threading.Thread(target=s.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d" % plain.server_address[1]
        sbase = "https://127.0.0.1:%d" % secure.server_address[1]
        expected = {base + "/index.html": None, base + "/chunked.html": (CHUNKED, CHUNKED),
                    base + "/data.gz": (GZIPPED, TEXT), sbase + "/secure.html": (SECURE, SECURE)}
        warc = os.path.join(work, "out.warc")
        env = dict(os.environ, TARNWELL_HOME=os.path.join(work, "home"),
                   QT_QPA_PLATFORM="offscreen", TARNWELL_CA_FILE=ca.ca_file,
                   ASAN_OPTIONS="detect_leaks=0")
        done = subprocess.run(
            [program, "/donotshow", "/downloadsdelay=0",
             "/new=url=%s/index.html,url=%s/secure.html,url=warcfile=%s,caption=W,level=2,"
             "run=true" % (base, sbase, warc), "/close"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if done.returncode != 0:
            problems.append("the run ended with %d:\n%s" % (
                done.returncode, done.stdout.decode("utf-8", "replace")[-3000:]))
        data = open(warc, "rb").read() if os.path.isfile(warc) else b""

        # The strict reader.
        try:
            records = read_records(data)
        except ValueError as e:
            records = []
            problems.append("strict reader: %s" % e)
        seen = {}
        last_response = None
        for fields, block in records:
            kind = fields["warc-type"]
            if kind == "response":
                last_response = fields["warc-record-id"]
                url = fields.get("warc-target-uri")
                if fields.get("warc-ip-address") != "127.0.0.1":
                    problems.append("%s: WARC-IP-Address %r" % (url, fields.get("warc-ip-address")))
                try:
                    _, payload = http_payload(block)
                except ValueError as e:
                    problems.append("%s: %s" % (url, e))
                    continue
                seen[url] = seen.get(url, 0) + 1
                if expected.get(url) and payload != expected[url][0]:
                    problems.append("%s: the payload is not the server's bytes: %r" % (url, payload[:80]))
            elif kind == "request":
                if fields.get("warc-concurrent-to") != last_response:
                    problems.append("a request record that points elsewhere: %r" % fields)
                # The request as it was sent: its request line first, its header after.
                first = block.split(b"\r\n", 1)[0]
                if not (first.startswith(b"GET /") and first.endswith(b" HTTP/1.1")) or \
                        b"\r\n\r\n" not in block:
                    problems.append("%s: the request record does not hold the request sent: %r" % (
                        fields.get("warc-target-uri"), block[:80]))
        for url in expected:
            if seen.get(url) != 1:
                problems.append("%s: %s response records" % (url, seen.get(url, 0)))

        # warcio.
        if not os.path.isdir(WARCIO):
            problems.append("npm warcio is missing (scripts/install-deps.sh)")
        else:
            script = os.path.join(work, "read.js")
            with open(script, "w") as f:
                f.write(WARCIO_SCRIPT)
            r = subprocess.run(["node", script, os.path.join(WARCIO, "dist", "index.cjs"), warc],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            try:
                read = json.loads(r.stdout)
            except ValueError:
                read = []
                problems.append("warcio: %s" % r.stdout.decode("utf-8", "replace")[-2000:])
            import base64
            for o in read:
                want = expected.get(o["url"])
                if o["ip"] != "127.0.0.1" or o["status"] != 200:
                    problems.append("warcio: %s: %r" % (o["url"], o))
                if want and base64.b64decode(o["raw"]) != want[0]:
                    problems.append("warcio: %s: the raw payload is not the server's bytes" % o["url"])
                if want and base64.b64decode(o["decoded"]) != want[1]:
                    problems.append("warcio: %s: the decoded content is not the text" % o["url"])
            if sorted(o["url"] for o in read) != sorted(expected):
                problems.append("warcio read %s" % [o["url"] for o in read])
    finally:
        plain.shutdown()
        secure.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("PROBLEM:", p)
    if not problems:
        print("every record read strictly and by warcio; payloads are the server's bytes")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
