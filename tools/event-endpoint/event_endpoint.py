#!/usr/bin/env python3
"""A local event endpoint for tests and demos.

Listens on 127.0.0.1 over HTTP and HTTPS (a throw-away certificate made with
the openssl command at start: issued for 127.0.0.1 and localhost by the root
CA in --ca-dir, which the client must trust; or, for tests of the client's
refusals, one of the --tls-cert kinds below), decodes each posted
form and its JSON payload, checks the field rules, appends one JSON line per
request to the events file and answers as the request's query asks:

  (none)                      200 with an empty body
  ?status=N[&result=R][&detail=D]   status N with {"result":R,"detail":D}
  ?status=N&raw=TEXT          status N with TEXT as the body
  ?status=N&rawhex=HEX        status N with the bytes HEX spells as the body
  ?mode=stall[&seconds=S]     reads the request, never answers (S, default 300)
  ?mode=close                 reads the request, closes without an answer
  ?mode=slow&delay=MS         answers 200 after MS milliseconds
  ?mode=big&size=N            answers 200 with N bytes of body

--mode sets the same for requests without a query. On start it prints
"READY http=<port> https=<port>" on one line; ports 0 pick free ones.

--tls-cert picks the HTTPS server's certificate:

  trusted        for 127.0.0.1 and localhost, issued by the --ca-dir root CA
  self-signed    self-signed, for event-endpoint.invalid (the default without --ca-dir)
  wrong-name     issued by the --ca-dir root CA, for event-endpoint.invalid only
  untrusted-ca   for 127.0.0.1 and localhost, issued by a throw-away CA nobody trusts
  expired        like trusted, but its validity ended yesterday
"""

import argparse
import faulthandler
import signal
import http.server
import json
import os
import secrets
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

USER_AGENT = "CorvaneShield/3.0.3.6858"
FIELD_ORDER = ["business_guid", "data", "id", "tid", "ts"]
KINDS = {553648158: "install-start", 2164260895: "install-failed", 553648166: "uninstall"}
SAFE = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
HEX = set(b"0123456789ABCDEF")


def check_encoding(raw, errors, what):
    """Every byte but letters and digits must be %XX with upper-case hex."""
    i = 0
    while i < len(raw):
        b = raw[i]
        if b == 0x25:  # '%'
            pair = raw[i + 1:i + 3]
            if len(pair) != 2 or not all(c in HEX for c in pair):
                errors.append(f"{what}: bad escape {pair!r}")
                return
            if bytes.fromhex(pair.decode())[0] in SAFE:
                errors.append(f"{what}: letter or digit escaped")
            i += 3
        elif b in SAFE:
            i += 1
        else:
            errors.append(f"{what}: unescaped byte 0x{b:02X}")
            return


def decode_form(body):
    """The fields in body order, with their rule violations."""
    errors = []
    fields = []
    if not body:
        errors.append("empty body")
        return fields, errors
    for part in body.split(b"&"):
        name, eq, value = part.partition(b"=")
        if not eq:
            errors.append(f"field without '=': {part[:40]!r}")
        check_encoding(name, errors, "name")
        check_encoding(value, errors, "value")
        fields.append((urllib.parse.unquote_to_bytes(name).decode("utf-8", "replace"),
                       urllib.parse.unquote_to_bytes(value).decode("utf-8", "replace")))
    names = [n for n, _ in fields]
    if names != sorted(names, key=lambda n: urllib.parse.quote(n, safe="").encode()):
        errors.append("fields not in ascending order of their encoded names")
    if len(set(names)) != len(names):
        errors.append("duplicate field")
    for n in names:
        if n not in FIELD_ORDER:
            errors.append(f"unknown field {n!r}")
    for n in ["data", "id", "tid", "ts"]:
        if n not in names:
            errors.append(f"missing field {n!r}")
    values = dict(fields)
    if values.get("id", "0") != "0":
        errors.append("id is not 0")
    if values.get("ts", "0") != "0":
        errors.append("ts is not 0")
    tid = values.get("tid")
    if tid is not None and (not tid.isdigit() or int(tid) not in KINDS):
        errors.append(f"unknown tid {tid!r}")
    return fields, errors


def decode_payload(text, errors):
    if text is None:
        return None
    if not text.endswith("\n"):
        errors.append("data does not end in a line feed")
    if text == "":
        errors.append("data is empty")
        return None
    try:
        payload = json.loads(text)
    except ValueError:
        errors.append("data is not JSON")
        return None
    if isinstance(payload, dict):
        if list(payload) != sorted(payload):
            errors.append("payload members not in ascending order")
        # JsonCpp writes characters outside ASCII as \u escapes.
        compact = [json.dumps(payload, separators=(",", ":"), ensure_ascii=a) + "\n" for a in (False, True)]
        if text not in compact:
            errors.append("payload is not compact text")
    return payload


class Endpoint:
    def __init__(self, events_path, default_query):
        self.events_path = events_path
        self.default_query = default_query
        self.lock = threading.Lock()

    def record(self, entry):
        if not self.events_path:
            return
        line = json.dumps(entry, ensure_ascii=False, separators=(",", ":"))
        with self.lock, open(self.events_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")
            f.flush()


def make_handler(endpoint, scheme):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "event-endpoint"
        sys_version = ""

        def log_message(self, *args):
            pass

        def handle_one(self):
            parsed = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(parsed.query or endpoint.default_query, keep_blank_values=True))
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            errors = []
            if self.command == "POST":
                fields, errors = decode_form(body)
            else:
                fields = []
            values = dict(fields)
            payload = decode_payload(values.get("data"), errors)
            if self.headers.get("User-Agent") != USER_AGENT:
                errors.append("unexpected User-Agent")
            if self.headers.get("Content-Type") is not None:
                errors.append("a content type was sent")
            endpoint.record({
                "scheme": scheme,
                "method": self.command,
                "path": self.path,
                "version": self.request_version,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "fields": [[n, v] for n, v in fields],
                "kind": KINDS.get(int(values["tid"])) if values.get("tid", "").isdigit() else None,
                "payload": payload,
                "errors": errors,
            })
            mode = query.get("mode", "")
            if mode == "stall":
                time.sleep(float(query.get("seconds", "300")))
                self.close_connection = True
                return
            if mode == "close":
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if mode == "slow":
                time.sleep(int(query.get("delay", "1000")) / 1000.0)
            if mode == "big":
                size = int(query.get("size", "0"))
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                chunk = b"x" * 65536
                sent = 0
                try:
                    while sent < size:
                        n = min(len(chunk), size - sent)
                        self.wfile.write(chunk[:n])
                        sent += n
                except OSError:
                    pass
                return
            status = int(query.get("status", "200"))
            if "rawhex" in query:
                answer = bytes.fromhex(query["rawhex"])
            elif "raw" in query:
                answer = query["raw"].encode("utf-8")
            elif "result" in query or "detail" in query:
                doc = {}
                if "result" in query:
                    doc["result"] = json.loads(query["result"])
                if "detail" in query:
                    doc["detail"] = query["detail"]
                answer = json.dumps(doc).encode("utf-8")
            else:
                answer = b""
            self.send_response(status)
            if answer:
                self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            if answer:
                self.wfile.write(answer)

        def do_POST(self):
            self.handle_one()

        def do_GET(self):
            self.handle_one()

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that refuses the certificate ends the handshake: expected, not worth a trace.
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


# Elliptic-curve keys: made in a millisecond, where an RSA key can take
# seconds on a busy machine and every endpoint makes one at start.
NEW_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]
CERT_KINDS = ["trusted", "self-signed", "wrong-name", "untrusted-ca", "expired"]
LOCAL_NAMES = "subjectAltName=IP:127.0.0.1,DNS:localhost"
OTHER_NAME = "subjectAltName=DNS:event-endpoint.invalid"


def openssl(*args, cwd):
    result = subprocess.run(["openssl", *args], cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise SystemExit(f"event_endpoint: openssl {args[0]} failed ({result.returncode}): "
                         + result.stderr.decode("utf-8", "replace").strip())


def make_ca(directory, name):
    """A throw-away root CA: (certificate, key) in directory."""
    cert, key = os.path.join(directory, name + ".pem"), os.path.join(directory, name + "-key.pem")
    openssl("req", "-x509", *NEW_KEY, "-nodes", "-keyout", key, "-out", cert, "-days", "1",
            "-subj", "/CN=" + name, cwd=directory)
    return cert, key


def new_serial():
    """A positive 127-bit serial number: unique among the certificates of one CA without a record of them."""
    return "0x%032x" % (secrets.randbits(127) | 1)


def issue(directory, ca, subject, names, days):
    """A server certificate for names, issued by ca = (certificate, key)."""
    cert, key, csr = (os.path.join(directory, n) for n in ("cert.pem", "key.pem", "cert.csr"))
    ext = os.path.join(directory, "cert.ext")
    with open(ext, "w") as f:
        f.write(names + "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("req", "-new", *NEW_KEY, "-nodes", "-keyout", key, "-out", csr, "-subj", subject,
            cwd=directory)
    # A random serial of its own: the CA's folder is shared by every endpoint
    # running at the time and is only read, never written (no serial file).
    openssl("x509", "-req", "-in", csr, "-CA", ca[0], "-CAkey", ca[1], "-set_serial", new_serial(),
            "-days", str(days), "-extfile", ext, "-out", cert, cwd=directory)
    return cert, key


def make_certificate(directory, kind, ca_dir):
    """The HTTPS server's (certificate, key) of the given kind."""
    if kind == "self-signed":
        cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
        openssl("req", "-x509", *NEW_KEY, "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                "-subj", "/CN=event-endpoint.invalid", "-addext", OTHER_NAME, cwd=directory)
        return cert, key
    if kind == "untrusted-ca":
        return issue(directory, make_ca(directory, "untrusted-ca"), "/CN=127.0.0.1", LOCAL_NAMES, 1)
    if not ca_dir:
        raise SystemExit(f"--tls-cert {kind} needs --ca-dir")
    ca = (os.path.join(ca_dir, "ca.pem"), os.path.join(ca_dir, "ca-key.pem"))
    if kind == "wrong-name":
        return issue(directory, ca, "/CN=event-endpoint.invalid", OTHER_NAME, 1)
    # openssl counts a negative number of days from now: the validity ended yesterday.
    return issue(directory, ca, "/CN=127.0.0.1", LOCAL_NAMES, -1 if kind == "expired" else 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="HTTP port (0: a free one)")
    parser.add_argument("--tls-port", type=int, default=0, help="HTTPS port (0: a free one; -1: no HTTPS)")
    parser.add_argument("--events", default="events.jsonl", help="file that receives one JSON line per request")
    parser.add_argument("--mode", default="", help="query applied to requests without one, e.g. 'status=500'")
    parser.add_argument("--port-file", help="also write the READY line to this file")
    parser.add_argument("--ca-dir", help="directory with the root CA the client trusts (ca.pem, ca-key.pem)")
    parser.add_argument("--tls-cert", choices=CERT_KINDS,
                        help="the HTTPS certificate (default: trusted with --ca-dir, else self-signed)")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    # A test that gave up waiting for READY asks where it stands.
    faulthandler.register(signal.SIGUSR1, all_threads=True)

    endpoint = Endpoint(args.events, args.mode)
    servers = []
    http_server = Server(("127.0.0.1", args.port), make_handler(endpoint, "http"))
    servers.append(http_server)
    workdir = tempfile.mkdtemp(prefix="event-endpoint-")
    https_port = -1
    try:
        if args.tls_port >= 0:
            kind = args.tls_cert or ("trusted" if args.ca_dir else "self-signed")
            cert, key = make_certificate(workdir, kind, args.ca_dir)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            https_server = Server(("127.0.0.1", args.tls_port), make_handler(endpoint, "https"))
            https_server.socket = context.wrap_socket(https_server.socket, server_side=True,
                                                      do_handshake_on_connect=False)
            servers.append(https_server)
            https_port = https_server.server_address[1]
        threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in servers]
        for t in threads:
            t.start()
        ready = f"READY http={http_server.server_address[1]} https={https_port}"
        if args.port_file:
            with open(args.port_file + ".tmp", "w") as f:
                f.write(ready + "\n")
            os.replace(args.port_file + ".tmp", args.port_file)
        print(ready, flush=True)
        try:
            while True:
                time.sleep(3600)
        except KeyboardInterrupt:
            pass
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
