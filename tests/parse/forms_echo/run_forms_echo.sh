#!/usr/bin/env bash
# Forms against a logging web server on loopback: the program crawls fixture pages with forms
# (a project with forms enabled, then a project that logs in through a form) and the server's
# request log is checked with Python's own form parser.
#
# usage: run_forms_echo.sh <tarnwell program>
set -euo pipefail
prog="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/tw-forms.XXXXXX)"
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    [ -n "${KEEP_FORMS:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v python3 >/dev/null || fail "python3 is not installed"

python3 "$here/echo_server.py" "$work/requests.log" "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ -s "$work/port" ] || fail "the echo server did not start"
port="$(cat "$work/port")"

# A project definition in the program's object text form.
project() {  # project <file> <caption> <start url> <extra lines>
    printf 'Stream 1.2 File\r\nObjectsCount=1\r\n[Object]\r\nType=0\r\nIID=1\r\nCaption=%s\r\nURL=%s\r\nLev=3\r\n%s' \
        "$2" "$3" "$4" >"$1"
}
run() {  # run <home> <project file>
    TARNWELL_HOME="$1" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" timeout 120 \
        "$prog" /donotshow /downloadsdelay=0 /channels=4 "/new=textfile=$2,run=true" /close
}

echo "== forms enabled"
project "$work/forms.txt" Forms "http://127.0.0.1:$port/index.html" $'EnableForms=True\r\n'
run "$work/home1" "$work/forms.txt" 2>"$work/run1.log" || { tail -20 "$work/run1.log"; fail "the forms run ended with $?"; }
python3 "$here/check.py" forms "$work/requests.log" || { cat "$work/requests.log"; fail "form requests"; }
python3 "$here/check.py" saved "$work/home1/Download" || fail "saved pages"

echo "== login through a form"
: >"$work/requests.log"
user="alice"
password="pa ss&w0rd-7Qx"
project "$work/login.txt" Login "http://127.0.0.1:$port/login.html" \
    "pswMethod=4"$'\r\n'"User=$user"$'\r\n'"Psw=$password"$'\r\n'
run "$work/home2" "$work/login.txt" 2>"$work/run2.log" || { tail -20 "$work/run2.log"; fail "the login run ended with $?"; }
python3 "$here/check.py" login "$work/requests.log" "$user" "$password" "$work/home2" ||
    { cat "$work/requests.log"; fail "login request"; }
grep -qF "$password" "$work/run2.log" && fail "the password reached the program's output"
echo "PASS"
