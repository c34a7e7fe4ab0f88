#!/usr/bin/env python3
"""Loopback HTTP/1.1 server for the download tests and the benchmark.

usage: http_server.py [--root DIR] [--port-file FILE] [--lifetime SEC]
                      [--mount /PREFIX=DIR ...]
                      [--tls-cert PEM --tls-key PEM --tls-port-file FILE]

Listens on 127.0.0.1 with a port the system picks; prints "PORT <n>" on
stdout and writes the number to --port-file. Exits on its own after
--lifetime seconds, so a test that dies never leaves it behind. With a
certificate it also serves the same paths over TLS on a second port
("TLSPORT <n>", --tls-port-file); a client that refuses the certificate
never gets to a request, so /_log counts the connections that port accepted.

Paths:
  /files/<name>          a file below --root
  /PREFIX/<path>         a file below the folder mounted there (--mount), as a
                         static web server serves it: how a component kit
                         made by tools/make-kit is served to the tests
  /gen/<bytes>?seed=N    generated content: byte i of the body is a function of
                         (seed, i), so clients can check any range without the
                         server storing anything
  /_control?...          sets faults (below); /_control?reset=1 clears them all
  /_log                  JSON: {"requests": [...], "peak": n, "active": n,
                         "tls_accepted": n}
  /_log?clear=1          the same, then forgets the log and the peak
  /_sha1?url=PATH        SHA-1 of the body a plain GET of PATH gives now
  POST /_put?path=PATH   the request body (or the bytes of its form field
                         "hex") is served at PATH from now on: an update
                         document, a component; the test process cannot
                         write into the server's folder

Faults are set for one path (path=/gen/1000) or for every path (no path):
  noranges=1       Range is ignored: 200 with the full body
  rate=BYTES       each connection sends at most BYTES per second
  stall=1          headers are sent, then nothing
  cutat=N          the body stops, the connection closed, once it reaches byte
                   N of the file, in every answer (a range starting there gets
                   nothing): a download that cannot get past byte N
  cut=N            the body stops after N bytes (connection closed);
  cuttimes=K       ... for the first K responses only (default: always)
  status=CODE      answer CODE (404, 500, 503, ...) with a short body
  failfirst=K      the first K requests answer 503
  changed=1        every response carries a new ETag and other content
  version=K        the content (and ETag) of version K: a file replaced once
  redirect=URL     302 to URL
  chunked=1        chunked transfer without Content-Length (no ranges); with
                   cut=N the final chunk never comes
  nolength=1       neither Content-Length nor chunks: the body ends when the
                   connection closes (no ranges)
  novalidator=1    no ETag and no Last-Modified
  size=N           a /gen path is N bytes long now but keeps its old ETag and
                   date: a file replaced behind validators that did not notice
  after=K          version and size take effect only after K answers of the
                   path (the file changes while a download runs); /_sha1
                   always gives the changed file
"""
import argparse
import hashlib
import json
import os
import random
import re
import select
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BLOCK = 1 << 16


def gen_block(seed, index):
    """One 64 KiB block of generated content: the seed's random block, turned
    by an amount that depends on the index and headed by the index itself, so
    no two blocks of a file are alike (a piece written at the wrong offset
    changes the file's hash) and serving gigabytes costs only copies."""
    base = _bases.get(seed)
    if base is None:
        base = random.Random(seed * 1000003).randbytes(BLOCK)
        with _cache_lock:
            _bases[seed] = base
    turn = (index * 7919) % BLOCK
    head = struct.pack("<QQ", index, seed & 0xFFFFFFFFFFFFFFFF)
    return head + (base[turn:] + base[:turn])[len(head):]


_bases = {}
_cache_lock = threading.Lock()


class Body:
    """The bytes behind one path: a file or generated content."""

    def __init__(self, size, etag, reader):
        self.size = size
        self.etag = etag
        self.modified = "Mon, 01 Jan 2024 00:00:00 GMT"
        self.reader = reader  # (offset, length) -> bytes

    def read(self, offset, length):
        return self.reader(offset, length)


def generated(size, seed):
    def reader(offset, length):
        out = bytearray()
        while length > 0:
            index, skip = divmod(offset, BLOCK)
            piece = gen_block(seed, index)[skip:skip + length]
            out += piece
            offset += len(piece)
            length -= len(piece)
        return bytes(out)

    return Body(size, '"g%d-%d"' % (size, seed), reader)


def from_file(path):
    st = os.stat(path)

    def reader(offset, length):
        with open(path, "rb") as f:
            f.seek(offset)
            return f.read(length)

    return Body(st.st_size, '"f%x-%x"' % (st.st_size, int(st.st_mtime_ns)), reader)


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.faults = {}        # path or "*" -> dict
        self.counters = {}      # (path, fault) -> uses so far
        self.log = []
        self.active = 0
        self.peak = 0
        self.next_conn = 0
        self.generation = 0     # bumped by the "changed" fault
        self.puts = {}          # path -> bytes stored by POST /_put
        self.tls_accepted = 0

    def fault(self, path):
        with self.lock:
            merged = dict(self.faults.get("*", {}))
            merged.update(self.faults.get(path, {}))
            return merged

    def count(self, path, name):
        """Returns how often fault `name` of `path` was used before, and counts this use."""
        with self.lock:
            key = (path, name)
            n = self.counters.get(key, 0)
            self.counters[key] = n + 1
            return n


STATE = State()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KvTestServer/1"

    def log_message(self, *args):
        pass

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            # Raises for a client that refuses the certificate; the server
            # drops the connection quietly.
            self.request.do_handshake()
        super().setup()
        with STATE.lock:
            STATE.next_conn += 1
            self.conn_id = STATE.next_conn
            STATE.active += 1
            STATE.peak = max(STATE.peak, STATE.active)

    def finish(self):
        try:
            super().finish()
        finally:
            with STATE.lock:
                STATE.active -= 1

    def record(self, status):
        with STATE.lock:
            STATE.log.append({
                "method": self.command,
                "path": self.path,
                "range": self.headers.get("Range"),
                "if_range": self.headers.get("If-Range"),
                "status": status,
                "conn": self.conn_id,
                "time": round(time.monotonic(), 3),
            })

    def send_simple(self, status, text, extra=None):
        body = text.encode()
        self.record(status)
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/_put":
            target = dict(urllib.parse.parse_qsl(url.query)).get("path", "")
            raw = self.rfile.read(length)
            # A form post with the content in hex (field "hex") is stored as
            # those bytes; any other body as it came.
            form = dict(urllib.parse.parse_qsl(raw.decode("latin-1")))
            if "hex" in form:
                raw = bytes.fromhex(form["hex"])
            with STATE.lock:
                STATE.puts[target] = raw
            return self.send_simple(200, "stored %d" % len(raw))
        data = self.rfile.read(length).decode("utf-8", "replace")
        self.send_simple(200, "POST %s\n%s\n%s" % (self.path, self.headers.get("Content-Type"), data))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == "/_control":
            return self.control(query)
        if path == "/_log":
            return self.show_log(query)
        if path == "/_sha1":
            return self.digest(query)
        if path.startswith("/echo"):
            return self.send_simple(200, "echo " + url.query)

        body = self.lookup(path, query)
        if body is None:
            return self.send_simple(404, "not found")
        f = STATE.fault(path)
        if "status" in f:
            return self.send_simple(int(f["status"]), "fault")
        if "failfirst" in f and STATE.count(path, "failfirst") < int(f["failfirst"]):
            return self.send_simple(503, "busy")
        if "redirect" in f:
            return self.send_simple(302, "moved", {"Location": f["redirect"]})
        body = self.versioned(path, query, body, f, counting=True)
        if f.get("changed"):
            with STATE.lock:
                STATE.generation += 1
                gen = STATE.generation
            seed = int(query.get("seed", "0")) + 1000 * gen
            body = generated(body.size, seed)
        self.send_body(path, body, f)

    def versioned(self, path, query, body, f, counting=False):
        if not path.startswith("/gen/"):
            return body
        if counting and "after" in f and STATE.count(path, "after") < int(f["after"]):
            return body
        seed = int(query.get("seed", "0"))
        if "version" in f:
            body = generated(body.size, seed + 7919 * int(f["version"]))
        if "size" in f:
            shrunk = generated(int(f["size"]), seed)
            shrunk.etag = body.etag
            body = shrunk
        return body

    def digest(self, query):
        """SHA-1 (upper-case hex) of what a plain GET of `url` returns now."""
        url = urllib.parse.urlsplit(query.get("url", ""))
        q = dict(urllib.parse.parse_qsl(url.query))
        body = self.lookup(url.path, q)
        if body is None:
            return self.send_simple(404, "not found")
        body = self.versioned(url.path, q, body, STATE.fault(url.path))
        sha = hashlib.sha1()
        for pos in range(0, body.size, BLOCK):
            sha.update(body.read(pos, min(BLOCK, body.size - pos)))
        self.send_simple(200, sha.hexdigest().upper())

    def lookup(self, path, query):
        with STATE.lock:
            stored = STATE.puts.get(path)
        if stored is not None:
            return Body(len(stored), '"p%x-%x"' % (len(stored), hash(stored) & 0xFFFFFFFF),
                        lambda offset, length: stored[offset:offset + length])
        m = re.fullmatch(r"/gen/(\d+)", path)
        if m:
            return generated(int(m.group(1)), int(query.get("seed", "0")))
        for prefix, folder in self.server.mounts:
            if path.startswith(prefix + "/"):
                name = urllib.parse.unquote(path[len(prefix) + 1:])
                full = os.path.realpath(os.path.join(folder, name))
                if full.startswith(os.path.realpath(folder) + os.sep) and os.path.isfile(full):
                    return from_file(full)
                return None
        if path.startswith("/files/") and self.server.root:
            name = urllib.parse.unquote(path[len("/files/"):])
            full = os.path.realpath(os.path.join(self.server.root, name))
            root = os.path.realpath(self.server.root)
            if full.startswith(root + os.sep) and os.path.isfile(full):
                return from_file(full)
        return None

    def send_body(self, path, body, f):
        start, end = 0, body.size  # [start, end)
        status = 200
        asked = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        chunked = bool(f.get("chunked"))
        nolength = bool(f.get("nolength"))
        validators = not f.get("novalidator")
        matches = if_range is None or (validators and if_range in (body.etag, body.modified))
        if asked and not f.get("noranges") and not chunked and not nolength and matches:
            m = re.fullmatch(r"bytes=(\d*)-(\d*)", asked.strip())
            if m and (m.group(1) or m.group(2)):
                if m.group(1):
                    start = int(m.group(1))
                    end = min(int(m.group(2)) + 1, body.size) if m.group(2) else body.size
                else:
                    start = max(body.size - int(m.group(2)), 0)
                if start >= body.size or start >= end:
                    return self.send_simple(416, "bad range", {"Content-Range": "bytes */%d" % body.size})
                status = 206
        self.record(status)
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if validators:
            self.send_header("ETag", body.etag)
            self.send_header("Last-Modified", body.modified)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif nolength:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", str(end - start))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, body.size))
        self.end_headers()
        if self.command == "HEAD":
            return
        if f.get("stall"):
            self.hold()
            return
        wall = int(f["cutat"]) if "cutat" in f else None

        limit = None
        if "cut" in f:
            times = int(f.get("cuttimes", "0"))
            if times == 0 or STATE.count(path, "cut") < times:
                limit = int(f["cut"])
        rate = int(f.get("rate", "0"))
        sent = 0
        begun = time.monotonic()
        pos = start
        try:
            while pos < end:
                n = min(BLOCK - pos % BLOCK, end - pos)
                if limit is not None and sent + n > limit:
                    n = limit - sent
                    if n <= 0:
                        break
                if wall is not None and pos <= wall < pos + n:
                    n = wall - pos
                    if n <= 0:
                        break
                data = body.read(pos, n)
                if chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                else:
                    self.wfile.write(data)
                pos += n
                sent += n
                if rate > 0:
                    ahead = sent / rate - (time.monotonic() - begun)
                    if ahead > 0:
                        time.sleep(ahead)
            if pos < end:  # cut short by cut or cutat
                self.wfile.flush()
                self.close_connection = True
                return
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def hold(self):
        """Sends nothing more and keeps the connection open until the client
        closes it (or the server's lifetime ends)."""
        self.wfile.flush()
        self.close_connection = True
        sock = self.connection
        if isinstance(sock, ssl.SSLSocket):
            time.sleep(self.server.lifetime_left())  # no peeking into TLS
            return
        while self.server.lifetime_left() > 0:
            readable, _, _ = select.select([sock], [], [], 0.2)
            if readable:
                try:
                    if not sock.recv(1, socket.MSG_PEEK):
                        return
                except (OSError, ValueError):
                    return

    def control(self, query):
        with STATE.lock:
            if query.pop("reset", None):
                STATE.faults.clear()
                STATE.counters.clear()
            key = query.pop("path", "*")
            if query:
                STATE.faults.setdefault(key, {}).update(query)
                for name in query:
                    STATE.counters.pop((key, name), None)
        self.send_simple(200, "ok")

    def show_log(self, query):
        with STATE.lock:
            text = json.dumps({"requests": STATE.log, "peak": STATE.peak, "active": STATE.active,
                               "tls_accepted": STATE.tls_accepted})
            if query.get("clear"):
                STATE.log = []
                STATE.peak = STATE.active
                STATE.tls_accepted = 0
        self.send_simple(200, text, {"Content-Type": "application/json"})


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, root, lifetime):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = root
        self.mounts = []
        self.deadline = time.monotonic() + lifetime

    def lifetime_left(self):
        return max(self.deadline - time.monotonic(), 0)


class TlsServer(Server):
    def __init__(self, root, lifetime, cert, key):
        super().__init__(root, lifetime)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)

    def get_request(self):
        sock, addr = self.socket.accept()
        with STATE.lock:
            STATE.tls_accepted += 1
        # The handshake runs on the handler's thread (Handler.setup), so a
        # client that hangs in it holds up nobody else.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass  # refused certificates are what this port is for


def write_port(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=None)
    ap.add_argument("--port-file", default=None)
    ap.add_argument("--lifetime", type=float, default=600)
    ap.add_argument("--tls-cert", default=None)
    ap.add_argument("--tls-key", default=None)
    ap.add_argument("--tls-port-file", default=None)
    ap.add_argument("--mount", action="append", default=[], help="/PREFIX=DIR: serve DIR below /PREFIX/")
    args = ap.parse_args()
    mounts = []
    for m in args.mount:
        prefix, _, folder = m.partition("=")
        if not prefix.startswith("/") or not folder:
            ap.error("--mount wants /PREFIX=DIR")
        mounts.append((prefix.rstrip("/"), folder))
    servers = [Server(args.root, args.lifetime)]
    servers[0].mounts = mounts
    if args.tls_cert:
        servers.append(TlsServer(args.root, args.lifetime, args.tls_cert, args.tls_key))
        servers[1].mounts = mounts
        tls_port = servers[1].server_address[1]
        if args.tls_port_file:
            write_port(args.tls_port_file, tls_port)
        print("TLSPORT %d" % tls_port, flush=True)
    port = servers[0].server_address[1]
    # Written last: a waiting script takes it as "everything listens".
    if args.port_file:
        write_port(args.port_file, port)
    print("PORT %d" % port, flush=True)
    for extra in servers[1:]:
        threading.Thread(target=extra.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()

    def stop():
        for server in servers:
            server.shutdown()

    timer = threading.Timer(args.lifetime, stop)
    timer.daemon = True
    timer.start()
    servers[0].serve_forever(poll_interval=0.2)
    for server in servers:
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
