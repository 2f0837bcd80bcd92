"""aria2c, transmission-cli and libtorrent each download a whole torrent from the program alone:
the program (the test that runs this script) holds it complete and listens on PORT; this script
starts opentracker, announces the program there, runs each downloader and checks its files.

transmission-cli never connects to a peer on 127.0.0.0/8 that a tracker lists: it runs in a
network namespace of its own, joined to this one by a veth pair, and the tracker and the program
are announced on this side's address of the pair (aria2c and libtorrent stay on this side).

Usage: swarm_upload.py PORT PEER_ID TORRENT CONTENT_FOLDER WORK_FOLDER
(BT_UPLOAD_KINDS chooses the downloaders, default aria2c,transmission,libtorrent)"""
import os
import sys
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402
import peers  # noqa: E402


def main():
    port, peer_id, torrent, content, work = sys.argv[1:6]
    show = peers.subprocess.run(["transmission-show", torrent], check=True, capture_output=True,
                                text=True).stdout
    info_hash = [l.split()[1] for l in show.splitlines() if l.strip().startswith("Hash:")][0]
    netns.end_on_sigterm()
    pair = netns.NetnsPair()
    try:
        return upload(port, peer_id, info_hash, content, work, pair)
    finally:
        pair.close()


def upload(port, peer_id, info_hash, content, work, pair):
    tracker = peers.Tracker(work, [info_hash], host=pair.host_addr)
    # The torrent names a tracker of its own; the downloaders get one that names this tracker.
    local = os.path.join(work, "upload.torrent")
    peers.subprocess.run(["mktorrent", "-l", "18", "-a", tracker.url, "-o", local, content],
                         check=True, stdout=peers.subprocess.DEVNULL)
    failures, passed = [], 0
    try:
        q = urllib.parse.urlencode({"peer_id": peer_id, "port": port, "uploaded": 0,
                                    "downloaded": 0, "left": 0, "event": "started",
                                    "compact": 1})
        q = "info_hash=" + "".join("%" + info_hash[i:i + 2] for i in range(0, 40, 2)) + "&" + q
        body = urllib.request.urlopen(tracker.url + "?" + q, timeout=10).read()
        if b"failure" in body:
            raise RuntimeError("the tracker refused the program: %r" % body)
        kinds = os.environ.get("BT_UPLOAD_KINDS", "aria2c,transmission,libtorrent").split(",")
        for kind in kinds:
            into = os.path.join(work, "into-" + kind)
            os.makedirs(into)
            p = peers.Peer(kind, local, into, os.path.join(work, "logs-" + kind), False,
                           prefix=pair.prefix() if kind == "transmission" else None)
            try:
                peers.wait_until(p.finished, int(os.environ.get("BT_UPLOAD_WAIT", "300")), kind + " downloading")
                got = os.path.join(into, os.path.basename(content))
                if peers.same_tree(got, content):
                    passed += 1
                    print(kind + ": downloaded and verified")
                else:
                    failures.append(kind + ": the files differ")
            except RuntimeError as e:
                failures.append(str(e))
                p.close()
                with open(os.path.join(work, "logs-" + kind, kind + ".log"), "rb") as f:
                    text = f.read().decode("latin-1")
                print("\n".join(l for l in text.replace("\r", "\n").splitlines()
                                 if "Progress:" not in l)[-3000:])
                with tracker.lock:
                    print("announces:", [(q.get("peer_id"), q.get("event"), q.get("port"))
                                         for q in tracker.announces])
            finally:
                p.close()
                peers.rmtree(into)
    finally:
        tracker.close()
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
