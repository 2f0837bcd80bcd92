"""Waiting for an nginx a test has just started (in the foreground, "daemon off").

Something answering on nginx's port does not show that nginx serves: the port was only free when
it was chosen (free_port.py), and another test's server may have taken it since; nginx then fails
to bind while the probe talks to that other server. nginx writes the pid file its configuration
names only once it holds all its listening sockets, so the pid file with nginx's own pid in it,
nginx still running, shows that the ports are nginx's.
"""
import os
import time


def _tail(path, lines=20):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:]).strip()
    except OSError as e:
        return "(no error log: %s)" % e


def wait_for_nginx(proc, pid_file, timeout, error_log=None):
    """Returns once nginx (the subprocess.Popen proc, in the foreground) has written pid_file.

    Raises RuntimeError with the end of nginx's error log (error_log, by default error.log next
    to the pid file) when nginx ends first or timeout seconds pass; nginx is stopped then."""
    if error_log is None:
        error_log = os.path.join(os.path.dirname(pid_file), "error.log")
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(pid_file) as f:
                written = f.read()
        except FileNotFoundError:
            written = ""
        if proc.poll() is not None:
            why = "nginx ended with status %d before it served" % proc.returncode
            break
        if written.strip() == str(proc.pid):
            return
        if time.monotonic() > deadline:
            why = "nginx wrote no pid file %s in %g s (it holds %r)" % (pid_file, timeout, written)
            proc.kill()
            proc.wait()
            break
        time.sleep(0.05)
    raise RuntimeError("%s; its error log:\n%s" % (why, _tail(error_log)))
