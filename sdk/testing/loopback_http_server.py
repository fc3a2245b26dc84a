#!/usr/bin/env python3
"""The HTTP server that tests talk to: a real server process on 127.0.0.1.

It answers every request from a script that the test sends over a control
port (method and raw request target to status, content type, body and an
action, first in first out per target, so a retry gets its second answer; an
unscripted request gets 404) and records the method, raw target, Content-Type
and body of every request it is sent. It knows nothing of what the bodies
mean: the tests build them.

    loopback_http_server.py PORT_FILE [CERT_FILE KEY_FILE]

Both ports are bound by the kernel's choice; "<data port> <control port>" is
written to PORT_FILE (under a temporary name, renamed into place) once both
listen. With a certificate and key the data port speaks HTTPS.

Control requests (every field hex-encoded, fields separated by TAB, one
record a line):
    POST /script     lines: method target status content-type body action
    POST /reset      forgets the script and the recorded requests
    GET  /requests   lines: method target content-type body
Actions: "" answer; "drop" reset the connection without answering; "empty"
close it without a byte; "stall:N" send the headers, wait N seconds, close.
Or words joined by ",", each shaping the answer:
    "large:N"    the body is N bytes: the scripted body repeated ("x" when
                 it is empty), made and sent 1 MiB at a time
    "trickle:N"  the body is sent N bytes a second, one write a byte
    "chunked"    an HTTP/1.1 answer in chunked transfer encoding
    "gzip"       the body gzip-compressed, with "Content-Encoding: gzip"
"""

import collections
import http.server
import os
import socket
import ssl
import struct
import sys
import threading
import time
import zlib

LOCK = threading.Lock()
SCRIPT = collections.defaultdict(collections.deque)
RECORDS = []


def unhex(text):
    return bytes.fromhex(text)


class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def raw_target(self):
        # The request line as sent: the parsed path may have been normalised.
        words = self.requestline.split(" ")
        return words[1] if len(words) >= 3 else self.path

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def reply(self, status, content_type, body):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class DataHandler(QuietHandler):
    def serve(self):
        target = self.raw_target()
        body = self.read_body()
        content_type = self.headers.get("Content-Type") or ""
        with LOCK:
            RECORDS.append((self.command, target, content_type, body))
            answers = SCRIPT.get((self.command, target))
            answer = answers.popleft() if answers else None
        if answer is None:
            self.reply(404, "text/plain", b"not scripted")
            return
        status, reply_type, reply_body, action = answer
        if action == "drop":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_now()
        elif action == "empty":
            self.close_now()
        elif action.startswith("stall:"):
            self.send_response(status)
            self.send_header("Content-Length", str(len(reply_body) + 1))
            self.end_headers()
            self.wfile.flush()
            time.sleep(float(action.split(":", 1)[1]))
            self.close_now()
        elif action:
            self.shaped(status, reply_type, reply_body, action.split(","))
        else:
            self.reply(status, reply_type, reply_body)

    def shaped(self, status, content_type, body, words):
        large = trickle = None
        for word in words:
            if word.startswith("large:"):
                large = int(word.split(":", 1)[1])
            elif word.startswith("trickle:"):
                trickle = float(word.split(":", 1)[1])
        chunked = "chunked" in words
        gzip = "gzip" in words

        def plain():
            if large is None:
                yield body
                return
            pattern = body or b"x"
            block = (pattern * (1048576 // len(pattern) + 1))[:1048576]
            left = large
            while left > 0:
                yield block[:left]
                left -= min(left, len(block))

        def encoded():
            if not gzip:
                yield from plain()
                return
            packer = zlib.compressobj(6, zlib.DEFLATED, 31)
            for piece in plain():
                out = packer.compress(piece)
                if out:
                    yield out
            yield packer.flush()

        pieces = encoded()
        if not chunked:
            # A length to announce: the whole (encoded) body, made first.
            whole = b"".join(pieces) if (gzip or large is None) else None
            length = len(whole) if whole is not None else large
            pieces = iter([whole]) if whole is not None else plain()
        self.protocol_version = "HTTP/1.1"
        self.close_connection = True
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        if gzip:
            self.send_header("Content-Encoding", "gzip")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            for piece in pieces:
                if trickle:
                    for i in range(len(piece)):
                        self.send_piece(piece[i:i + 1], chunked)
                        time.sleep(1.0 / trickle)
                elif piece:
                    self.send_piece(piece, chunked)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            pass  # the client ended the transfer

    def send_piece(self, piece, chunked):
        if chunked:
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        else:
            self.wfile.write(piece)
        self.wfile.flush()

    def close_now(self):
        # The socket's descriptor closes only with its last file object, so
        # all of them go now: with SO_LINGER 0 the peer sees a reset, else
        # an end of stream without a byte.
        self.close_connection = True
        for stream in (self.rfile, self.wfile, self.connection):
            try:
                stream.close()
            except (OSError, ValueError):
                pass

    def finish(self):
        try:
            super().finish()
        except (OSError, ValueError):
            pass

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = serve


class ControlHandler(QuietHandler):
    def do_POST(self):
        body = self.read_body().decode("ascii")
        if self.path == "/reset":
            with LOCK:
                SCRIPT.clear()
                RECORDS.clear()
        elif self.path == "/script":
            with LOCK:
                for line in body.splitlines():
                    if not line:
                        continue
                    method, target, status, content_type, reply_body, action = line.split("\t")
                    SCRIPT[(unhex(method).decode("latin-1"), unhex(target).decode("latin-1"))].append(
                        (int(status), unhex(content_type).decode("latin-1"), unhex(reply_body),
                         unhex(action).decode("latin-1")))
        else:
            self.reply(404, "text/plain", b"")
            return
        self.reply(200, "text/plain", b"")

    def do_GET(self):
        if self.path != "/requests":
            self.reply(404, "text/plain", b"")
            return
        with LOCK:
            lines = ["\t".join([m.encode("latin-1").hex(), t.encode("latin-1").hex(),
                                c.encode("latin-1").hex(), b.hex()]) for m, t, c, b in RECORDS]
        self.reply(200, "text/plain", ("\n".join(lines) + ("\n" if lines else "")).encode("ascii"))


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A connection the script dropped on purpose is no error to report.
        pass


def main():
    port_file = sys.argv[1]
    data = Server(("127.0.0.1", 0), DataHandler)
    if len(sys.argv) >= 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        data.socket = context.wrap_socket(data.socket, server_side=True)
    control = Server(("127.0.0.1", 0), ControlHandler)
    for server in (data, control):
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("%d %d\n" % (data.server_address[1], control.server_address[1]))
    os.rename(temporary, port_file)
    threading.Event().wait()


if __name__ == "__main__":
    main()
