#!/usr/bin/env python3
"""Certificate failures as a user meets them: nginx serves one page over TLS on four ports, with
a valid certificate of a test authority (trusted through TARNWELL_CA_FILE), one signed by an
unknown authority, one made for another host name and one that has expired. For each, "fetch"
and a crawl are run; the table below is what each must say on standard error and how it must
end. Printed as a table; any difference is a problem.

usage: tls_failures.py <tarnwell executable>
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from test_ca import TestCa  # noqa: E402
from free_port import free_port  # noqa: E402
from nginx_ready import wait_for_nginx  # noqa: E402

# certificate, fetch exit code, the cause in words, the cause in the progress line
CASES = [
    ("valid", 0, None, None),
    ("unknown", 10, "is signed by an unknown authority.", "unknown authority"),
    ("wrongname", 10, "is for another host name.", "wrong host name"),
    ("expired", 10, "has expired.", "expired certificate"),
]


def start_nginx(work, ca, ports):
    root = os.path.join(work, "www")
    os.makedirs(root)
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write("<html><body>page</body></html>")
    servers = ""
    for name, port in ports.items():
        cert, key = ca.cert(name)
        servers += ("  server { listen 127.0.0.1:%d ssl; ssl_certificate %s; "
                    "ssl_certificate_key %s; root %s; }\n" % (port, cert, key, root))
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                "error_log %s/error.log;\npid %s/nginx.pid;\nevents { worker_connections 64; }\n"
                "http {\n  access_log off;\n  client_body_temp_path %s/cb;\n"
                "  proxy_temp_path %s/pt;\n  fastcgi_temp_path %s/ft;\n  uwsgi_temp_path %s/ut;\n"
                "  scgi_temp_path %s/st;\n%s}\n" % ((work,) * 7 + (servers,)))
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-c", conf, "-p", work], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return proc


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="tw-tls-")
    problems = []
    rows = []
    proc = None
    try:
        ca = TestCa(os.path.join(work, "ca"))
        ports = {name: free_port() for name, *_ in CASES}
        proc = start_nginx(work, ca, ports)
        try:
            wait_for_nginx(proc, os.path.join(work, "nginx.pid"), 20)
        except RuntimeError as e:
            problems.append("nginx did not start: %s" % e)
            ports = {}
        for name, fetch_code, cause, progress in CASES:
            if not ports:
                break
            url = "https://127.0.0.1:%d/index.html" % ports[name]
            env = dict(os.environ, TARNWELL_HOME=os.path.join(work, "home-" + name),
                       QT_QPA_PLATFORM="offscreen", TARNWELL_CA_FILE=ca.ca_file,
                       ASAN_OPTIONS="detect_leaks=0")
            fetch = subprocess.run([program, "fetch", "--quiet", url, os.path.join(work, name)],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=60)
            ferr = fetch.stderr.decode("utf-8", "replace").strip()
            crawl = subprocess.run([program, "/donotshow", "/downloadsdelay=0",
                                    "/new=url=%s,caption=%s,level=1,run=true" % (url, name),
                                    "/close"],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=120)
            cerr = [l for l in crawl.stderr.decode("utf-8", "replace").splitlines() if l.strip()]
            rows.append((name, fetch.returncode, ferr or "-", crawl.returncode,
                         cerr[-1] if cerr else "-"))
            if fetch.returncode != fetch_code:
                problems.append("%s: fetch ended with %d, not %d: %s" % (
                    name, fetch.returncode, fetch_code, ferr))
            if cause is None:
                if ferr or crawl.returncode != 0:
                    problems.append("%s: fetch %r, crawl %d" % (name, ferr, crawl.returncode))
                continue
            want = "tarnwell: no secure connection: the certificate of 127.0.0.1 " + cause
            if ferr != want:
                problems.append("%s: fetch said %r, not %r" % (name, ferr, want))
            if crawl.returncode != 8:
                problems.append("%s: the crawl ended with %d, not 8" % (name, crawl.returncode))
            line = "tarnwell: %s: The certificate of 127.0.0.1 %s" % (url, cause)
            if cerr.count(line) != 1:
                problems.append("%s: the crawl did not say %r once: %s" % (name, line, cerr))
            summary = "files 0, queued 0, bytes 0, errors 1 (no secure connection to 127.0.0.1: " \
                      "%s) - done" % progress
            if not cerr or cerr[-1] != summary:
                problems.append("%s: the crawl's last line %r, not %r" % (
                    name, cerr[-1] if cerr else "", summary))
    finally:
        if proc:
            proc.terminate()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("%-10s | %-5s | %-85s | %-5s | %s" % ("cert", "fetch", "fetch says", "crawl",
                                                "crawl's last line"))
    for r in rows:
        print("%-10s | %-5d | %-85s | %-5d | %s" % r)
    for p in problems:
        print("PROBLEM:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
