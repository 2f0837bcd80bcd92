# shellcheck shell=bash
# Waiting for a server a test has just started: one of the tests' own that names its port in a
# file once it serves (free_port.py's announce_port), or nginx.

# usage: port="$(wait_for_port_file <server pid> <port file>)" || fail "..."
# Prints the port once the file is written with the server still running (within about 60 s);
# otherwise prints nothing and returns 1.
wait_for_port_file() {
    local pid=$1 file=$2
    for _ in $(seq 1200); do
        [ -s "$file" ] && { cat "$file"; return 0; }
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

# Waiting for an nginx a test has just started in the foreground ("daemon off"), its pid file and
# error log named "nginx.pid" and "error.log" in one folder.
#
# Something answering on nginx's port does not show that nginx serves: the port was only free
# when it was chosen (free_port.py), and another test's server may have taken it since; nginx
# then fails to bind while a probe talks to that other server. nginx writes its pid file only
# once it holds all its listening sockets.
#
# usage: why="$(wait_for_nginx <nginx pid> <folder>)" || fail "nginx did not start: $why"
# Returns 0 once the pid file is written with nginx still running; otherwise prints the end of
# nginx's error log and returns 1 (after about 10 s at most).
wait_for_nginx() {
    local pid=$1 dir=$2
    for _ in $(seq 200); do
        [ -s "$dir/nginx.pid" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -s "$dir/nginx.pid" ] && kill -0 "$pid" 2>/dev/null; then return 0; fi
    tail -n 20 "$dir/error.log" 2>/dev/null
    return 1
}
