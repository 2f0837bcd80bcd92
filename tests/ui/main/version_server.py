"""The version service of the new-version check's tests: a test authority made with openssl in
FOLDER (its "ca.pem" is what the client is to trust) and an HTTPS server on 127.0.0.1:PORT.
Each first path segment names one answer: /<name>/brv/checkversion.

    version_server.py FOLDER PORT
"""
import http.server
import os
import ssl
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from test_ca import TestCa  # noqa: E402

ANSWERS = {
    "newer": (200, "Version=9.1 beta\r\nBuild=.999999 beta\r\nURL=https://example.org/get\r\n"),
    "equal": (200, "Version=1.0\r\nBuild=1\r\nURL=https://example.org/get\r\n"),
    "plainhttp": (200, "Version=9.2\r\nBuild=999999\r\nURL=http://example.org/get\r\n"),
    "file": (200, "Version=9.3\r\nBuild=999999\r\nURL=file:///etc/passwd\r\n"),
    "broken": (500, "Version=9.4\r\nBuild=999999\r\nURL=https://example.org/get\r\n"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        parts = self.path.split("?", 1)[0].strip("/").split("/")
        status, body = ANSWERS.get(parts[0], (404, "no such answer"))
        if parts[1:] != ["brv", "checkversion"]:
            status, body = 404, "no such answer"
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main():
    folder, port = sys.argv[1], int(sys.argv[2])
    ca = TestCa(folder)
    server = http.server.HTTPServer(("127.0.0.1", port), Handler)
    server.socket = ca.context("valid").wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
