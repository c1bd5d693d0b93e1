#!/usr/bin/env python3
"""A loopback HTTPS server for the shell's tests.

Usage: https_server.py CERT KEY DOCROOT
Prints the port it listens on (127.0.0.1), then serves until its standard
input closes:
  GET /files/NAME       the file DOCROOT/NAME with its length
  GET /stable/NAME      the same (where the program's release channel lives)
  GET /nolength/NAME    the same bytes without a length (the connection ends the body)
  GET /truncated/NAME   announces the whole length, sends half, then closes
  GET /held/NAME        announces the whole length, sends half, and sends
                        the rest once DOCROOT/NAME.go exists
  GET /redirect         302 to https://other.test/files/elsewhere
  GET /status/N         status N, empty body
  GET /big/N            N bytes of "x"
  POST /echo            201 with the request body unchanged; the request's
                        Content-Type comes back as X-Request-Content-Type
  POST /api/support     the body is written to DOCROOT/support.json; the
                        answer is 200 {"ok": true}, or the status and body
                        of DOCROOT/support-reply (its first line the status)
Every request's path is appended to DOCROOT/requests.log.
"""
import http.server
import os
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self):
        with open(os.path.join(self.server.docroot, "requests.log"), "a") as log:
            log.write(self.headers.get("Host", "") + self.path + "\n")

    def send(self, status, body, length=True, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        if not length:
            self.close_connection = True

    def send_half(self, body):
        """Announces the whole of |body| but sends only its first half."""
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()

    def read_file(self, name):
        with open(os.path.join(self.server.docroot, os.path.basename(name)), "rb") as f:
            return f.read()

    def do_GET(self):
        self.note()
        parts = self.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        arg = parts[2] if len(parts) > 2 else ""
        try:
            if kind in ("files", "stable"):
                return self.send(200, self.read_file(arg))
            if kind == "nolength":
                return self.send(200, self.read_file(arg), length=False)
            if kind == "truncated":
                self.send_half(self.read_file(arg))
                self.close_connection = True
                return
            if kind == "held":
                body = self.read_file(arg)
                self.send_half(body)
                go = os.path.join(self.server.docroot, os.path.basename(arg) + ".go")
                while not os.path.exists(go):
                    time.sleep(0.02)
                self.wfile.write(body[len(body) // 2:])
                return
            if kind == "redirect":
                return self.send(302, b"", headers=[("Location", "https://other.test/files/elsewhere")])
            if kind == "status":
                return self.send(int(arg), b"")
            if kind == "big":
                return self.send(200, b"x" * int(arg))
        except FileNotFoundError:
            return self.send(404, b"")
        self.send(404, b"")

    def do_POST(self):
        self.note()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/echo":
            return self.send(201, body,
                             headers=[("X-Request-Content-Type", self.headers.get("Content-Type", ""))])
        if self.path == "/api/support":
            with open(os.path.join(self.server.docroot, "support.json"), "wb") as out:
                out.write(body)
            try:
                with open(os.path.join(self.server.docroot, "support-reply"), "rb") as f:
                    status, _, reply = f.read().partition(b"\n")
                return self.send(int(status), reply)
            except FileNotFoundError:
                return self.send(200, b'{"ok": true}')
        self.send(404, b"")


def main():
    cert, key, docroot = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.docroot = docroot
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
