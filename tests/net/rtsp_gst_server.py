#!/usr/bin/env python3
"""The GStreamer RTSP server on 127.0.0.1, serving a few seconds of test tone as L16 audio over
RTP at /tone (interleaved over TCP when the client asks for it). It listens on a port the
kernel gives it and prints "ready <port>" once it does, so no other program can hold the port
the test talks to."""
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--seconds", type=float, default=2.0)
    args = p.parse_args()
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    buffers = int(args.seconds * 44100 / 1024)
    factory.set_launch("( audiotestsrc num-buffers=%d samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=1 "
                       "! rtpL16pay name=pay0 pt=96 )" % buffers)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    server.get_mount_points().add_factory("/tone", factory)
    if server.attach(None) == 0:
        print("the server could not listen", flush=True)
        return 1
    print("ready %d" % server.get_bound_port(), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
