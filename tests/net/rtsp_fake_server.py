#!/usr/bin/env python3
"""An RTSP server for the client tests, on 127.0.0.1, each connection on a thread of its own.

Kinds of server (--kind):
  real  a RealNetworks server: OPTIONS answered with a RealChallenge1, an SDP made from the
        MDPR chunks of a RealMedia file (--source), SETUP per "streamid=", SET_PARAMETER,
        PLAY, then the file's packets as RDT packets in "$" frames (channel = stream number;
        type byte 0x40 for the first stream, 0x42 for the second; sequence; key byte (bit 0
        clear: key frame); 32-bit time; two bytes of which the second carries the packet's
        flags; the payload), then an end mark per stream (a 3-byte RDT packet of zeros).
  wms   a Windows Media server: "Server: WMServer/9.1", an SDP carrying the ASF header of an
        ASF file (--source, with the start of its Data Object) in "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64,", one
        "m=" line per ASF stream, then the file's data packets as RTP packets (version 2,
        marker, payload type 96) in "$" frames on channel 0, each with the 4-byte payload
        header (0x40 and the 24-bit length of header + packet); the RTP timestamp counts
        100 ms per packet. Then the connection is closed.
  mp3   an MP3 server: an SDP with "audio/x-mp3" as the stream's mime type and the RTP payload
        type 14 (MPA), the frames of an MP3 file (--source) as RTP packets on channel 0.

Misbehaviour (--mode, several may be given comma-separated):
  describe-503     the first DESCRIBE is answered 503
  describe-404     every DESCRIBE is answered 404
  redirect         DESCRIBE is answered "REDIRECT rtsp://elsewhere/ RTSP/1.0" with a Location
  rn5              DESCRIBE needs an RN5 authorization (--user, --password)
  setup-refuse     the first SETUP is refused (454)
  notice           a SET_PARAMETER request (CSeq 7) is sent after a third of the packets
  notice-end       as notice, with "x-notice: 2101"
  garbage          bytes that start no frame are sent between the frames
  silent-first     the first session that plays stops sending after half of the packets
  cut              the first session that plays closes the connection after --cut packets
  no-streams       the SDP names no stream
  http             the first reply is an HTTP reply
  keep             a RealNetworks connection stays open after the end marks for the next
                   session, and its end is logged ("connection closed")
  close-after-end  a RealNetworks connection is closed right after the end marks
With --tunnel the server is also an HTTP proxy's end of a RealNetworks tunnel: a "GET" whose
URL names a tunnel port listed in --tunnel-fail is answered 503; any other GET is answered 200
and carries the session's replies and data in its body, while a "POST" connection carries the
client's requests base64-encoded after its header and a GUID line.
Every request is logged to --log as one JSON object per line (connection number, text).

A connection that opens with "CONFIGURE " followed by a JSON list of these options (all but
--port) and a line end gives the server a new configuration for the connections accepted
after it, with fresh counts; it is answered "OK" (or "ERROR" and the reason) and closed. A test
suite thus starts one server and sets it up anew for each case.
"""
import argparse
import base64
import copy
import hashlib
import json
import socket
import struct
import sys
import threading
import time

RN5_GUID = "dc15d551-3f0a-11d2-eeaf-e978b8cc11c3"
RN5_TEXT = "Copyright (C) 1995,1996,1997 RealNetworks, Inc."
CHALLENGE = "9e26d33f2984236010ef6253fb1887f7"


def u16(v):
    return struct.pack(">H", v & 0xFFFF)


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def read_rm(path):
    data = open(path, "rb").read()
    streams, packets = [], []
    at = struct.unpack(">I", data[4:8])[0]
    while at + 8 <= len(data):
        tag = data[at:at + 4]
        size = struct.unpack(">I", data[at + 4:at + 8])[0]
        if tag == b"MDPR":
            s = {}
            s["number"] = struct.unpack(">H", data[at + 10:at + 12])[0]
            (s["maxbit"], s["avgbit"], s["maxpkt"], s["avgpkt"], s["start"], s["preroll"],
             s["duration"]) = struct.unpack(">IIIIIII", data[at + 12:at + 40])
            p = at + 40
            n = data[p]
            s["name"] = data[p + 1:p + 1 + n].decode("latin-1")
            p += 1 + n
            n = data[p]
            s["mime"] = data[p + 1:p + 1 + n].decode("latin-1")
            p += 1 + n
            n = struct.unpack(">I", data[p:p + 4])[0]
            s["opaque"] = data[p + 4:p + 4 + n]
            streams.append(s)
        if tag == b"DATA":
            at += 18
            break
        at += size
    while at + 12 <= len(data):
        version, length, stream, stamp, group, flags = struct.unpack(">HHHIBB", data[at:at + 12])
        if version != 0 or length < 12:
            break
        packets.append((stream, stamp, flags, data[at + 12:at + length]))
        at += length
    return streams, packets


def read_asf(path):
    data = open(path, "rb").read()
    header_size = struct.unpack("<Q", data[16:24])[0]
    # The header a server announces ends with the 50-byte start of the Data Object.
    header = data[:header_size + 50]
    # The File Properties Object gives the packet size.
    fpo = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
    at = header.find(fpo)
    packet_size = struct.unpack("<I", header[at + 92:at + 96])[0]
    streams = []
    spo = bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365")
    audio = bytes.fromhex("409e69f84d5bcf11a8fd00805f5c442b")
    pos = 0
    while True:
        pos = header.find(spo, pos)
        if pos < 0:
            break
        kind = "audio" if header[pos + 24:pos + 40] == audio else "video"
        number = struct.unpack("<H", header[pos + 72:pos + 74])[0] & 0x7F
        streams.append((kind, number))
        pos += 16
    body = data[header_size + 50:]
    packets = [body[i:i + packet_size] for i in range(0, len(body) - packet_size + 1, packet_size)]
    return header, streams, packets


def read_mp3(path):
    data = open(path, "rb").read()
    at = 0
    if data[:3] == b"ID3":
        size = 0
        for b in data[6:10]:
            size = (size << 7) | (b & 0x7F)
        at = 10 + size
    frames = []
    rates = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
    bitrates1 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    bitrates2 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
    while at + 4 <= len(data):
        h = struct.unpack(">I", data[at:at + 4])[0]
        if (h >> 21) & 0x7FF != 0x7FF:
            at += 1
            continue
        version = (h >> 19) & 3
        bi = (h >> 12) & 15
        ri = (h >> 10) & 3
        if bi in (0, 15) or ri == 3 or version == 1:
            at += 1
            continue
        rate = rates[version][ri]
        pad = (h >> 9) & 1
        if version == 3:
            size = 144 * bitrates1[bi] * 1000 // rate + pad
            samples = 1152
        else:
            size = 72 * bitrates2[bi] * 1000 // rate + pad
            samples = 576
        frames.append((data[at:at + size], samples, rate))
        at += size
    return frames


class Server:
    def __init__(self, args):
        self.args = args
        self.modes = set(filter(None, args.mode.split(",")))
        self.log = open(args.log, "a")
        # Counts shared by the connections, each served on a thread of its own.
        self.counts = {"connection": 0, "describes": 0, "setups": 0, "plays": 0}
        self.lock = threading.Lock()
        self.connection = 0
        if args.kind == "real":
            self.streams, self.packets = read_rm(args.source)
        elif args.kind == "wms":
            self.header, self.streams, self.packets = read_asf(args.source)
        else:
            self.frames = read_mp3(args.source)

    def count(self, name):
        with self.lock:
            self.counts[name] += 1
            return self.counts[name]

    def note(self, text):
        with self.lock:
            self.log.write(json.dumps({"connection": self.connection, "text": text}) + "\n")
            self.log.flush()

    # ---- SDPs ----
    def sdp(self):
        a = self.args
        if "no-streams" in self.modes:
            return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n"
        if a.kind == "mp3":
            return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Mp3\r\nt=0 0\r\n"
                    "a=range:npt=0-%.3f\r\n"
                    "m=audio 0 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\na=control:streamid=0\r\n"
                    "a=mimetype:string;\"audio/x-mp3\"\r\n") % self.mp3_duration()
        if a.kind == "wms":
            lines = ["v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=Clip", "c=IN IP4 0.0.0.0", "b=AS:300",
                     "a=maxps:%d" % len(self.packets[0]), "t=0 0",
                     "a=range:npt=0.000-%.3f" % (len(self.packets) * 0.1),
                     "a=control:" + self.url_base(),
                     "a=etag:{11111111-2222-3333-4444-555555555555}",
                     "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," +
                     base64.b64encode(self.header).decode()]
            for kind, number in self.streams:
                lines += ["m=%s 0 RTP/AVP 96" % kind, "b=AS:100", "a=rtpmap:96 x-asf-pf/1000",
                          "a=control:audio" if kind == "audio" and number == 0 else
                          "a=control:stream=%d" % number,
                          "a=stream:%d" % number]
            return "\r\n".join(lines) + "\r\n"
        duration = max(p[1] for p in self.packets) if self.packets else 0
        lines = ["v=0", "o=IN IP4 127.0.0.1", "s=Clip", "t=0 0", "a=SdpplinVersion:1610641560",
                 "a=StreamCount:integer;%d" % len(self.streams),
                 "a=Flags:integer;2",
                 "a=range:npt=0-%.3f" % (duration / 1000.0),
                 "a=Title:buffer;\"%s\"" % base64.b64encode(b"Clip\0").decode()]
        for s in self.streams:
            rule = "#($Bandwidth < 20000),priority=5;#($Bandwidth >= 20000),priority=5;"
            lines += ["m=%s 0 RTP/AVP 101" % ("audio" if s["mime"].startswith("audio") else "video"),
                      "b=AS:%d" % (s["maxbit"] // 1000 + 1),
                      "a=control:streamid=%d" % s["number"],
                      "a=range:npt=0-%.3f" % (duration / 1000.0),
                      "a=length:npt=%.3f" % (duration / 1000.0),
                      "a=rtpmap:101 x-pn-realaudio/1000" if s["mime"].startswith("audio")
                      else "a=rtpmap:101 x-pn-realvideo/1000",
                      "a=mimetype:string;\"%s\"" % (
                          "audio/x-pn-realaudio" if s["mime"].startswith("audio") else
                          "video/x-pn-realvideo"),
                      "a=StreamId:integer;%d" % s["number"],
                      "a=IsRealDataType:integer;1",
                      "a=MaxBitRate:integer;%d" % s["maxbit"],
                      "a=AvgBitRate:integer;%d" % s["avgbit"],
                      "a=MaxPacketSize:integer;%d" % s["maxpkt"],
                      "a=AvgPacketSize:integer;%d" % s["avgpkt"],
                      "a=Preroll:integer;%d" % s["preroll"],
                      "a=StartTime:integer;0",
                      "a=StreamName:string;\"%s\"" % s["name"],
                      "a=OpaqueData:buffer;\"%s\"" % base64.b64encode(s["opaque"]).decode(),
                      "a=ASMRuleBook:string;\"%s\"" % rule]
        return "\r\n".join(lines) + "\r\n"

    def mp3_duration(self):
        return sum(samples / rate for _, samples, rate in self.frames)

    def url_base(self):
        return "rtsp://127.0.0.1:%d/clip" % self.args.port

    # ---- the connection ----
    def serve(self, sock):
        self.connection = self.count("connection")
        self.sock = sock
        self.buffer = b""
        self.session = "4711-%d" % self.connection
        self.start = 0.0
        while True:
            request = self.read_request()
            if request is None:
                if "keep" in self.modes:
                    self.note("connection closed")
                return
            self.note(request)
            if not self.answer(request):
                return

    def read_request(self):
        while True:
            # Interleaved frames of the client (RTCP) are skipped.
            while self.buffer[:1] == b"$" and len(self.buffer) >= 4:
                n = struct.unpack(">H", self.buffer[2:4])[0]
                if len(self.buffer) < n + 4:
                    break
                self.buffer = self.buffer[n + 4:]
            end = self.buffer.find(b"\r\n\r\n")
            if end >= 0 and self.buffer[:1] != b"$":
                head = self.buffer[:end + 4].decode("latin-1")
                length = 0
                for line in head.split("\r\n"):
                    if line.lower().startswith("content-length:"):
                        length = int(line.split(":", 1)[1])
                if len(self.buffer) >= end + 4 + length:
                    self.buffer = self.buffer[end + 4 + length:]
                    return head
            self.sock.settimeout(15)
            try:
                more = self.sock.recv(65536)
            except OSError:
                return None
            if not more:
                return None
            self.buffer += more

    def reply(self, request, status="200 OK", headers=(), body=b""):
        cseq = header(request, "cseq") or "0"
        text = "RTSP/1.0 %s\r\nCSeq: %s\r\n" % (status, cseq)
        for h in headers:
            text += h + "\r\n"
        if body:
            text += "Content-Length: %d\r\n" % len(body)
        text += "\r\n"
        self.sock.sendall(text.encode("latin-1") + body)

    def answer(self, request):
        a = self.args
        method = request.split(" ", 1)[0].upper()
        if method == "OPTIONS":
            if "http" in self.modes:
                self.sock.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                return False
            headers = ["Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, SET_PARAMETER, GET_PARAMETER"]
            if a.kind == "real":
                headers = ["Server: RealServer Version 9.0.2.794 (linux-2.2-libc6-i586-server)",
                           "RealChallenge1: " + CHALLENGE] + headers
            elif a.kind == "wms":
                headers = ["Server: WMServer/9.1.1.5001"] + headers
            self.reply(request, headers=headers)
            return True
        if method == "DESCRIBE":
            self.describes = self.count("describes")
            if "describe-404" in self.modes:
                self.reply(request, "404 Not Found")
                return True
            if "describe-503" in self.modes and self.describes == 1:
                self.reply(request, "503 Service Unavailable")
                return True
            if "redirect" in self.modes:
                self.sock.sendall(("REDIRECT rtsp://elsewhere.example/clip RTSP/1.0\r\nCSeq: %s\r\n"
                                   "Location: rtsp://elsewhere.example/clip\r\n\r\n" %
                                   header(request, "cseq")).encode())
                return True
            if "rn5" in self.modes:
                auth = header(request, "authorization") or ""
                nonce, realm = "a1b2c3d4", "Test Realm"
                if not auth.startswith("RN5 "):
                    self.reply(request, "401 Unauthorized",
                               ['WWW-Authenticate: RN5 realm="%s", nonce="%s"' % (realm, nonce)])
                    return True
                h1 = hashlib.md5(("%s:%s:%s" % (a.user, realm, a.password)).encode()).hexdigest()
                want = hashlib.md5((h1 + nonce + RN5_GUID + RN5_TEXT).encode()).hexdigest()
                if 'response="%s"' % want not in auth:
                    self.reply(request, "401 Unauthorized",
                               ['WWW-Authenticate: RN5 realm="%s", nonce="%s"' % (realm, nonce)])
                    return True
            body = self.sdp().encode("latin-1")
            self.reply(request, headers=["Content-Type: application/sdp", "Content-Base: %s/" % self.url_base(),
                                         "ETag: etag-1", "Session: " + self.session + ";timeout=80"],
                       body=body)
            return True
        if method == "SETUP":
            self.setups = self.count("setups")
            if "setup-refuse" in self.modes and self.setups == 1:
                self.reply(request, "454 Session Not Found")
                return True
            transport = header(request, "transport") or ""
            channel = 0
            url = request.split(" ")[1]
            if "streamid=" in url:
                try:
                    channel = int(url.rsplit("streamid=", 1)[1])
                except ValueError:
                    channel = 0
            if a.kind == "real":
                reply_transport = "x-pn-tng/tcp;interleaved=%d" % channel
            elif "interleaved=" in transport:
                reply_transport = transport.split(";mode")[0] if "ssrc" not in transport else \
                    transport.replace(";mode=PLAY", "")
            else:
                reply_transport = "RTP/AVP/TCP;unicast;interleaved=0-1"
            self.reply(request, headers=["Session: " + self.session + ";timeout=80",
                                         "Transport: " + reply_transport])
            return True
        if method in ("SET_PARAMETER", "GET_PARAMETER"):
            self.reply(request, headers=["Session: " + self.session])
            return True
        if method == "PLAY":
            rng = header(request, "range") or ""
            start = 0.0
            if rng.startswith("npt="):
                try:
                    start = float(rng[4:].split("-")[0] or 0)
                except ValueError:
                    start = 0.0
            self.reply(request, headers=["Session: " + self.session, "Range: npt=%.3f-" % start,
                                         "RTP-Info: url=%s/streamid=0;seq=0;rtptime=0" % self.url_base()])
            return self.stream(start)
        if method == "TEARDOWN":
            self.reply(request)
            return False
        self.reply(request, "501 Not Implemented")
        return True

    def frame(self, channel, payload):
        return b"$" + bytes([channel]) + u16(len(payload)) + payload

    def stream(self, start):
        a = self.args
        out = []
        if a.kind == "real":
            index = {s["number"]: i for i, s in enumerate(self.streams)}
            seq = {}
            for stream, stamp, flags, payload in self.packets:
                if stamp < start * 1000:
                    continue
                i = index.get(stream, 0)
                n = seq.get(i, 0)
                seq[i] = n + 1
                key = 0 if flags & 2 else 1
                if out:
                    stamp += a.stamp_jump
                rdt = bytes([0x40 if i == 0 else 0x42]) + u16(n) + bytes([key]) + u32(stamp) + \
                    bytes([0, flags]) + payload
                out.append(self.frame(i, rdt))
            ends = [self.frame(i, b"\0\0\0") for i in range(len(self.streams))]
        elif a.kind == "wms":
            for n, packet in enumerate(self.packets):
                if n * 100 < start * 1000:
                    continue
                rtp = bytes([0x80, 0xE0]) + u16(n) + u32(n * 100) + u32(0x01020304)
                out.append(self.frame(0, rtp + bytes([0x40]) + struct.pack(">I", len(packet) + 4)[1:] + packet))
            ends = []
        else:
            stamp = 0
            for n, (frame, samples, rate) in enumerate(self.frames):
                rtp = bytes([0x80, 14]) + u16(n) + u32(stamp) + u32(0x11223344)
                out.append(self.frame(0, rtp + b"\0\0\0\0" + frame))
                stamp += samples * 90000 // rate
            ends = []
        first_play = self.count("plays") == 1
        silent = "silent-first" in self.modes and first_play
        if "cut" in self.modes and first_play:
            out = out[:a.cut]
            ends = []
        for n, f in enumerate(out):
            if silent and n == len(out) // 2:
                time.sleep(30)
                return False
            if "notice" in self.modes or "notice-end" in self.modes:
                if n == len(out) // 3:
                    extra = "x-notice: 2101 \"End of Stream Reached\"\r\n" if "notice-end" in self.modes else ""
                    self.sock.sendall(("SET_PARAMETER %s RTSP/1.0\r\nCSeq: 7\r\nContent-Type: text/plain\r\n"
                                       "%s\r\n" % (self.url_base(), extra)).encode())
                    if extra:
                        break  # the client ends the session now
            if "garbage" in self.modes and n % 5 == 2:
                self.sock.sendall(b"\x01\x02junk$\x07\x00")
            self.sock.sendall(f)
            if a.pace:
                time.sleep(a.pace)
        if "notice-end" in self.modes:
            # The client ends the session; wait for its close.
            self.drain()
            return False
        if "cut" in self.modes and first_play:
            return False  # closed at once
        for e in ends:
            self.sock.sendall(e)
        if a.kind == "real" and "keep" in self.modes:
            return True
        if a.kind == "real" and "close-after-end" in self.modes:
            return False
        if a.kind == "real":
            self.drain()
        return False

    def drain(self):
        self.sock.settimeout(5)
        try:
            while True:
                more = self.sock.recv(65536)
                if not more:
                    break
                for text in more.split(b"\r\n\r\n"):
                    if text[:1].isalpha():
                        self.note(text.decode("latin-1"))
        except OSError:
            pass


class TunnelSide:
    """The session's connection in a tunnel: requests are read from the POST connection
    (base64), replies and data written to the GET connection."""

    def __init__(self, post, get):
        self.post, self.get, self.text = post, get, b""

    def settimeout(self, t):
        self.post.settimeout(t)

    def recv(self, n):
        while True:
            usable = len(self.text) - len(self.text) % 4
            if usable:
                chunk, self.text = self.text[:usable], self.text[usable:]
                out = b""
                for i in range(0, len(chunk), 4):
                    out += base64.b64decode(chunk[i:i + 4])
                if out:
                    return out
            more = self.post.recv(n)
            if not more:
                return b""
            self.text += more

    def sendall(self, data):
        self.get.sendall(data)


def read_http_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        more = sock.recv(1)
        if not more:
            return None
        data += more
    return data.decode("latin-1")


def header(request, name):
    for line in request.split("\r\n")[1:]:
        if ":" in line and line.split(":", 1)[0].strip().lower() == name:
            return line.split(":", 1)[1].strip()
    return None


def parser():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--kind", choices=["real", "wms", "mp3"], required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--mode", default="")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--pace", type=float, default=0.0)
    p.add_argument("--cut", type=int, default=30)
    p.add_argument("--stamp-jump", type=int, default=0, help="ms added to every RDT time but the first")
    p.add_argument("--tunnel", action="store_true")
    p.add_argument("--tunnel-fail", default="")
    return p


def main():
    args = parser().parse_args()
    # The configuration that newly accepted connections are served with.
    state = {"args": args, "server": Server(args), "tunnels": {}}
    state_lock = threading.Lock()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(4)
    tunnels_lock = threading.Lock()

    def tunnel_for(tunnels, port):
        # tunnel port -> the GET connection's socket and events
        with tunnels_lock:
            if port not in tunnels:
                tunnels[port] = {"get": None, "ready": threading.Event(), "done": threading.Event()}
            return tunnels[port]

    def configure(sock):
        line = b""
        while not line.endswith(b"\n") and len(line) < 65536:
            more = sock.recv(4096)
            if not more:
                return
            line += more
        try:
            argv = json.loads(line[len(b"CONFIGURE "):].decode("utf-8"))
            new_args = parser().parse_args([str(a) for a in argv])
            new_args.port = args.port
            new_server = Server(new_args)
        except (ValueError, OSError, SystemExit) as e:
            sock.sendall(b"ERROR " + str(e).encode("utf-8", "replace") + b"\n")
            return
        with state_lock:
            state.update({"args": new_args, "server": new_server, "tunnels": {}})
        sock.sendall(b"OK\n")

    def run(sock):
        try:
            sock.settimeout(15)
            try:
                first = sock.recv(10, socket.MSG_PEEK)
            except socket.timeout:
                first = b""
            sock.settimeout(None)
            if first.startswith(b"CONFIGURE "):
                configure(sock)
                return
            with state_lock:
                args, server, tunnels = state["args"], state["server"], state["tunnels"]
            if args.tunnel:
                sock.settimeout(15)
                head = read_http_head(sock)
                if head is None:
                    return
                server.note(head)
                port = head.split(" ")[1].split("/")[2].rsplit(":", 1)[1]
                tunnel = tunnel_for(tunnels, port)
                if head.startswith("GET "):
                    if port in args.tunnel_fail.split(","):
                        sock.sendall(b"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")
                        return
                    sock.sendall(b"HTTP/1.0 200 OK\r\nContent-type: audio/x-pn-realaudio\r\n\r\n")
                    tunnel["get"] = sock
                    tunnel["ready"].set()
                    tunnel["done"].wait(30)
                    return
                # The POST: its GUID line, then the requests.
                guid = b""
                while not guid.endswith(b"\r\n\r\n"):
                    more = sock.recv(1)
                    if not more:
                        return
                    guid += more
                server.note("guid " + guid.decode("latin-1").strip())
                if not tunnel["ready"].wait(10):
                    return
                try:
                    copy.copy(server).serve(TunnelSide(sock, tunnel["get"]))
                finally:
                    tunnel["done"].set()
                return
            copy.copy(server).serve(sock)
        except OSError:
            pass
        finally:
            sock.close()

    while True:
        sock, _ = listener.accept()
        threading.Thread(target=run, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
