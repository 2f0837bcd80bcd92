#!/usr/bin/env python3
"""Prints the URLs aria2 requests for a metalink file, one a line: aria2 is pointed at a logging
proxy on loopback that answers every request with 404, so it tries each mirror in turn.

usage: metalink_aria2_urls.py <metalink file>
"""
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

seen = []
lock = threading.Lock()


class Proxy(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with lock:
            seen.append(self.path)
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_HEAD = do_GET


server = ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
threading.Thread(target=server.serve_forever, daemon=True).start()
proxy = f"http://127.0.0.1:{server.server_address[1]}"
with tempfile.TemporaryDirectory() as out:
    subprocess.run(["aria2c", "--no-conf", "-q", "-d", out, "--all-proxy", proxy,
                    "--max-tries=1", "--retry-wait=0", "--connect-timeout=5", "--timeout=5",
                    "--max-file-not-found=0", "--follow-metalink=mem", "--metalink-file",
                    sys.argv[1]], timeout=60, check=False)
server.shutdown()
for url in dict.fromkeys(seen):
    print(url)
