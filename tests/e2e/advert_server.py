#!/usr/bin/env python3
"""Serves the advert picture on 127.0.0.1 for the end-to-end tests.

Usage: advert_server.py PORT MODE LOG
MODE "picture" answers every request with a 220 x 150 PNG picture; MODE
"silent" reads the request and never answers, so that the download stays
under way. Each request appends its path to LOG; the first line of LOG is
"ready" once the server accepts connections. Ends on SIGTERM."""
import http.server
import signal
import struct
import sys
import threading
import zlib


def png(width, height, rgb):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


PICTURE = png(220, 150, (30, 90, 160))
port, mode, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
stopping = threading.Event()


def log(line):
    with open(log_path, "a") as log_file:
        log_file.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        log(self.path)
        if mode == "silent":
            stopping.wait()
            return
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(PICTURE)))
        self.end_headers()
        self.wfile.write(PICTURE)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True


def stop(*_):
    stopping.set()
    threading.Thread(target=server.shutdown).start()


signal.signal(signal.SIGTERM, stop)
log("ready")
server.serve_forever()
