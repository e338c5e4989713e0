#!/usr/bin/env python3
"""Loopback servers for the network tests; prints "PORT <n>" once listening.

  http   --root DIR [--tls CERT KEY] [--log FILE] [--aws-secret S] [--oss-secret S]
         Serves files with Range support over HTTP/1.1 keep-alive. Path prefixes
         change the answer: /redirect/CODE/N/..., /throttle/N/..., /norange/...,
         /chunked/..., /close/..., /http10/..., /nolength/...,
         /badlength/... (a HEAD answer whose Content-Length is "12x"),
         /stall/SECONDS/... (answers late), /trickle/SECONDS/FAST/... (sends the
         first FAST bytes of the answer at once, then every byte alone,
         SECONDS apart), /failfrom/OFFSET/... (500 for
         ranged GETs that start at or beyond OFFSET), /cut/N/... (a GET's
         body ends N bytes short of its Content-Length, then the
         connection closes). With a secret,
         every request must carry a valid AWS V4 or OSS signature (computed
         here independently) or gets 403; the object key is the path.
  proxy  [--auth USER:PASS] [--route HOST:PORT] [--log FILE]
         HTTP CONNECT proxy (407 with a Basic challenge without credentials).
  socks5 [--auth USER:PASS] [--route HOST:PORT] [--reply N] [--log FILE]
  meta   --map FILE.json [--log FILE]   path -> body; other paths 404.
--idle-timeout S closes HTTP connections idle for S seconds.
Every server listens on 127.0.0.1 only.
"""
import argparse, base64, hashlib, hmac, json, os, socket, socketserver, ssl, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler

ARGS = None
LOCK = threading.Lock()
COUNTERS = {}
CONN_IDS = [0]


def log(entry):
    if ARGS.log:
        with LOCK, open(ARGS.log, "a") as f:
            f.write(json.dumps(entry) + "\n")


def next_conn():
    with LOCK:
        CONN_IDS[0] += 1
        return CONN_IDS[0]


def aws_expected(method, path, query, headers, body, secret):
    """Signature V4 from first principles, over the headers the request names as signed."""
    auth = headers.get("authorization", "")
    fields = dict(p.strip().split("=", 1) for p in auth[len("AWS4-HMAC-SHA256 "):].split(","))
    access, date, region, service, _ = fields["Credential"].split("/")
    signed = fields["SignedHeaders"].split(";")
    canonical = "\n".join([method, path, query] + [h + ":" + headers[h].strip(" \t") for h in signed]
                          + ["", ";".join(signed), hashlib.sha256(body).hexdigest()])
    amz_date = headers["x-amz-date"]
    scope = f"{date}/{region}/{service}/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + secret).encode()
    for part in (date, region, service, "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    sig = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    return f"AWS4-HMAC-SHA256 Credential={fields['Credential']}, SignedHeaders={fields['SignedHeaders']}, Signature={sig}"


def oss_expected(method, path, query, headers, secret, access):
    bucket = headers["host"].split(".")[0]
    canon = "".join(f"{k}:{headers[k]}\n" for k in sorted(headers) if k.startswith("x-oss-"))
    resource = "/" + bucket + path
    if query:
        pairs = {}
        for piece in query.split("&"):
            k, _, v = piece.partition("=")
            pairs.setdefault(k, v)
        resource += "?" + "&".join(f"{k}={pairs[k]}" for k in sorted(pairs))
    to_sign = f"{method}\n{headers.get('content-md5', '')}\n{headers.get('content-type', '')}\n{headers['date']}\n{canon}{resource}"
    mac = base64.b64encode(hmac.new(secret.encode(), to_sign.encode(), hashlib.sha1).digest()).decode()
    return f"OSS {access}:{mac}"


class Trickle:
    """A writer that sends one byte at a time; gives up once the peer is gone
    or after a minute, so a test's server never outlives its client for long."""

    def __init__(self, out, pause, fast):
        self.out, self.pause, self.fast, self.end = out, pause, fast, time.monotonic() + 60

    def write(self, data):
        if self.fast > 0:
            self.out.write(data[:self.fast])
            self.fast, data = self.fast - len(data[:self.fast]), data[self.fast:]
        for i in range(len(data)):
            if time.monotonic() > self.end:
                raise ConnectionAbortedError("trickle over")
            self.out.write(data[i:i + 1])
            self.out.flush()
            time.sleep(self.pause)
        return len(data)

    def flush(self):
        self.out.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.conn_id = next_conn()
        self.plain_out = self.wfile

    def handle(self):
        try:
            super().handle()
        except OSError:
            pass  # the client hung up on a trickled answer

    def finish(self):
        self.wfile = self.plain_out
        super().finish()

    def log_message(self, *a):
        pass

    def answer(self, code, body=b"", headers=(), head_only=False, chunked=False, short=0):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if not head_only:
                for i in range(0, len(body), 1000):
                    piece = body[i:i + 1000]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            return
        if not any(k.lower() == "content-length" for k, _ in headers):
            self.send_header("Content-Length", str(len(body)))
        if short:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if not head_only:
            self.wfile.write(body[:max(len(body) - short, 0)] if short else body)

    def handle_any(self):
        head = self.command == "HEAD"
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, url.query
        headers = {k.lower(): v for k, v in self.headers.items()}
        length = int(headers.get("content-length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        log({"conn": self.conn_id, "method": self.command, "path": self.path, "headers": headers})
        if ARGS.aws_secret and headers.get("authorization") != aws_expected(self.command, path, query, headers, body, ARGS.aws_secret):
            return self.answer(403, b"<Error>SignatureDoesNotMatch</Error>", head_only=head)
        if ARGS.oss_secret and headers.get("authorization") != oss_expected(self.command, path, query, headers, ARGS.oss_secret, ARGS.oss_id):
            return self.answer(403, b"<Error>SignatureDoesNotMatch</Error>", head_only=head)
        parts = path.split("/")
        mode = parts[1] if len(parts) > 1 else ""
        extra = []
        short = 0
        self.wfile = self.plain_out
        if mode == "redirect":
            code, n = int(parts[2]), int(parts[3])
            rest = "/".join(parts[4:])
            if n > 0:
                return self.answer(code, headers=[("Location", f"/redirect/{code}/{n - 1}/{rest}")], head_only=head)
            path = "/" + rest
        elif mode == "throttle":
            key = path + self.command
            with LOCK:
                COUNTERS[key] = COUNTERS.get(key, 0) + 1
                seen = COUNTERS[key]
            if seen <= int(parts[2]):
                return self.answer(429, head_only=head)
            path = "/" + "/".join(parts[3:])
        elif mode == "stall":
            time.sleep(float(parts[2]))
            path = "/" + "/".join(parts[3:])
        elif mode == "trickle":
            self.wfile = Trickle(self.plain_out, float(parts[2]), int(parts[3]))
            path = "/" + "/".join(parts[4:])
        elif mode == "failfrom":
            rng = headers.get("range", "")
            if rng and not head and int(rng[len("bytes="):].split("-")[0]) >= int(parts[2]):
                return self.answer(500, b"failing on purpose")
            path = "/" + "/".join(parts[3:])
        elif mode == "cut":
            short = int(parts[2])
            path = "/" + "/".join(parts[3:])
        elif mode in ("norange", "chunked", "close", "http10", "nolength", "badlength"):
            path = "/" + "/".join(parts[2:])
        if mode == "http10":
            self.protocol_version = "HTTP/1.0"
        if mode == "close":
            extra.append(("Connection", "close"))
            self.close_connection = True
        file = os.path.join(ARGS.root, urllib.parse.unquote(path).lstrip("/"))
        if not os.path.isfile(file):
            return self.answer(404, b"missing", head_only=head)
        total = os.path.getsize(file)
        rng = headers.get("range")
        if rng and mode != "norange" and not head:
            # Only the asked bytes are read: large objects stay cheap to serve.
            lo, hi = rng[len("bytes="):].split("-")
            lo, hi = int(lo), min(int(hi), total - 1)
            with open(file, "rb") as f:
                f.seek(lo)
                piece = f.read(hi + 1 - lo)
            return self.answer(206, piece, [("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"),
                                            ("Content-Range", f"bytes {lo}-{hi}/{total}")], chunked=mode == "chunked",
                               short=short)
        with open(file, "rb") as f:
            data = f.read()
        extra.append(("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"))
        if mode == "nolength" and head:
            self.send_response(200)
            self.end_headers()
            return
        if mode == "badlength" and head:
            self.send_response(200)
            self.send_header("Content-Length", "12x")
            self.end_headers()
            return
        if head:
            return self.answer(200, b"", extra + [("Content-Length", str(len(data)))], head_only=True)
        return self.answer(200, data, extra, chunked=mode == "chunked", short=short)

    do_GET = do_HEAD = do_PUT = do_POST = handle_any


class MetaHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_GET(self):
        log({"method": "GET", "path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}})
        with open(ARGS.map) as f:
            table = json.load(f)
        body = table.get(self.path)
        data = (body if body is not None else "missing").encode()
        self.send_response(200 if body is not None else 404)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def pump(a, b):
    def run(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    t = threading.Thread(target=run, args=(b, a), daemon=True)
    t.start()
    run(a, b)
    t.join()


def target_of(host, port):
    if ARGS.route:
        h, p = ARGS.route.rsplit(":", 1)
        return h, int(p)
    return host, port


class ProxyHandler(socketserver.StreamRequestHandler):
    def handle(self):
        lines = []
        while True:
            line = self.rfile.readline(65537)
            if not line or line in (b"\r\n", b"\n"):
                break
            lines.append(line.decode("latin-1").rstrip("\r\n"))
        if not lines:
            return
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for l in lines[1:]:
            k, _, v = l.partition(":")
            headers[k.strip().lower()] = v.strip()
        log({"method": method, "path": target, "headers": headers})
        if ARGS.auth:
            want = "Basic " + base64.b64encode(ARGS.auth.encode()).decode()
            if headers.get("proxy-authorization") != want:
                self.wfile.write(b'HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="t"\r\nContent-Length: 0\r\n\r\n')
                return
        host, _, port = target.rpartition(":")
        upstream = socket.create_connection(target_of(host, int(port)))
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        pump(self.connection, upstream)


class SocksHandler(socketserver.StreamRequestHandler):
    def read(self, n):
        data = b""
        while len(data) < n:
            piece = self.connection.recv(n - len(data))
            if not piece:
                raise EOFError
            data += piece
        return data

    def handle(self):
        c = self.connection
        ver, n = self.read(2)
        methods = self.read(n)
        if ARGS.auth:
            if 2 not in methods:
                c.sendall(b"\x05\xff")
                return
            c.sendall(b"\x05\x02")
            _, ulen = self.read(2)
            user = self.read(ulen)
            plen = self.read(1)[0]
            password = self.read(plen)
            ok = (user + b":" + password).decode() == ARGS.auth
            c.sendall(b"\x01\x00" if ok else b"\x01\x01")
            if not ok:
                return
        else:
            c.sendall(b"\x05\x00")
        _, cmd, _, atyp = self.read(4)
        if atyp == 1:
            host = socket.inet_ntoa(self.read(4))
        elif atyp == 4:
            host = socket.inet_ntop(socket.AF_INET6, self.read(16))
        else:
            host = self.read(self.read(1)[0]).decode()
        port = int.from_bytes(self.read(2), "big")
        log({"method": "SOCKS", "atyp": atyp, "path": f"{host}:{port}"})
        if ARGS.reply:
            c.sendall(bytes([5, ARGS.reply, 0, 1, 0, 0, 0, 0, 0, 0]))
            return
        upstream = socket.create_connection(target_of(host, port))
        c.sendall(b"\x05\x00\x00\x03\x09localhost\x00\x50")
        pump(c, upstream)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("mode")
    p.add_argument("--root", default=".")
    p.add_argument("--tls", nargs=2)
    p.add_argument("--log")
    p.add_argument("--aws-secret")
    p.add_argument("--oss-secret")
    p.add_argument("--oss-id", default="")
    p.add_argument("--auth")
    p.add_argument("--route")
    p.add_argument("--reply", type=int, default=0)
    p.add_argument("--map")
    p.add_argument("--idle-timeout", type=float)
    ARGS = p.parse_args()
    # Closes connections left idle this long: pooled connections go stale.
    Handler.timeout = ARGS.idle_timeout
    handler = {"http": Handler, "proxy": ProxyHandler, "socks5": SocksHandler, "meta": MetaHandler}[ARGS.mode]
    server = Server(("127.0.0.1", 0), handler)
    if ARGS.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ARGS.tls[0], ARGS.tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
