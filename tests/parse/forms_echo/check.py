#!/usr/bin/env python3
"""Checks the request log of the form crawl.

usage: check.py forms <log>            the project with forms enabled
       check.py saved <download folder>  its saved pages
       check.py login <log> <user> <password> <home folder>
"""
import json
import os
import sys
from urllib.parse import parse_qs, urlsplit


def load(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def forms(log):
    reqs = load(log)
    search = [r for r in reqs if r["path"].startswith("/search")]
    combos = {(tuple(parse_qs(urlsplit(r["path"]).query)["size"]),
               tuple(parse_qs(urlsplit(r["path"]).query)["colour"])) for r in search}
    if len(search) != 6 or len(combos) != 6:
        fail(f"select(3) x radio(2) gave {len(search)} requests, {len(combos)} different: {search}")
    if {c[1][0] for c in combos} != {"red", "dark blue"}:
        fail(f"radio values: {combos}")
    stray = [r["path"] for r in reqs if r["path"] in ("/s", "/m", "/l", "/size", "/colour")]
    if stray:
        fail(f"form names or choices were fetched as links: {stray}")
    if any(r["path"].startswith("/comment") for r in reqs):
        fail("a form with a text area was submitted")
    linked = [r for r in reqs if r["path"] == "/linked.html"]
    if len(linked) != 1 or linked[0]["method"] != "GET":
        fail(f"method link: {linked}")
    posts = [r for r in reqs if r["method"] == "POST" and "__EVENTTARGET" in r["body"]]
    if not posts:
        fail(f"no postback request: {[r for r in reqs if r['method'] == 'POST']}")
    for r in posts:
        if "%24" not in r["body"]:
            fail(f"postback body without %24: {r['body']}")
        q = parse_qs(r["body"], keep_blank_values=True, strict_parsing=True)
        if q["__EVENTTARGET"] != ["ctl00$Main$Grid"] or q["__EVENTARGUMENT"] != ["Page$2"]:
            fail(f"postback fields: {q}")
        if q["__VIEWSTATE"] != ["dDwtMTA+Oz4/"] or q["__EVENTVALIDATION"] != ["ev+1"]:
            fail(f"state fields: {q}")
        if r["path"] != "/postback.aspx":
            fail(f"postback went to {r['path']}")
    for r in reqs:
        if r["method"] == "POST":
            parse_qs(r["body"], keep_blank_values=True, strict_parsing=True)
    print(f"forms: {len(reqs)} requests, 6 searches, {len(posts)} postback(s), link followed")


def saved(folder):
    """The saved ASP.NET page links to the saved answer of its postback."""
    import glob
    import re
    pages = glob.glob(os.path.join(folder, "*", "postback.aspx"))
    if len(pages) != 1:
        fail(f"saved postback page: {pages}")
    with open(pages[0], encoding="latin-1") as f:
        links = re.findall(r'href="([^"]*__EVENTTARGET[^"]*)"', f.read())
    if len(links) != 1:
        fail(f"postback links in the saved page: {links}")
    target = os.path.join(os.path.dirname(pages[0]), links[0])
    if not os.path.isfile(target):
        fail(f"the postback link names no saved file: {links[0]}")
    print("saved: the postback link names the saved answer")


def login(log, user, password, home):
    reqs = load(log)
    port = None
    with_pw = [r for r in reqs if password.replace(" ", "+") in r["body"] or
               parse_qs(r["body"]).get("password") == [password]]
    if len(with_pw) != 1:
        fail(f"{len(with_pw)} requests carry the password: {with_pw}")
    r = with_pw[0]
    q = parse_qs(r["body"], keep_blank_values=True, strict_parsing=True)
    if r["method"] != "POST" or r["path"] != "/login" or not r["host"].startswith("127.0.0.1:"):
        fail(f"credentials went to {r}")
    if q != {"username": [user], "password": [password]}:
        fail(f"login body: {q}")
    if any(password in r2["path"] for r2 in reqs):
        fail("the password stood in a URL")
    # Nothing the program wrote (saved files, names, logs, databases) holds the password.
    needle = password.encode()
    enc = password.replace(" ", "+").replace("&", "%26").encode()
    for root, dirs, files in os.walk(home):
        for name in dirs + files:
            if password in name or enc.decode() in name:
                fail(f"a file name holds the password: {os.path.join(root, name)}")
        for name in files:
            path = os.path.join(root, name)
            try:
                with open(path, "rb") as f:
                    data = f.read(64 << 20)
            except OSError:
                continue
            if needle in data or enc in data:
                fail(f"{path} holds the password")
    print("login: one POST with the credentials to the login host, stored nowhere")


if __name__ == "__main__":
    if sys.argv[1] == "forms":
        forms(sys.argv[2])
    elif sys.argv[1] == "saved":
        saved(sys.argv[2])
    else:
        login(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
