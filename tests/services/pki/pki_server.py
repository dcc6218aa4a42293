#!/usr/bin/env python3
"""A small PKI server for the tests: HTTPS on 127.0.0.1, signs the DER
certificate request of a POST with `openssl x509 -req` (by --ca, or for
/untrusted by --other-ca, which no pool holds). The request path
chooses the answer; /silent never answers and /stall stops inside its body.
Prints "PORT <n>" once it listens and one "REQUEST ..."
line per request it handled."""

import argparse
import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import time


def run(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def sign(self, csr_der, outform="PEM", ca=None, cakey=None):
        with tempfile.TemporaryDirectory() as work:
            csr = os.path.join(work, "csr.der")
            with open(csr, "wb") as f:
                f.write(csr_der)
            return run("x509", "-req", "-inform", "DER", "-in", csr, "-CA", ca or self.server.opts.ca,
                       "-CAkey", cakey or self.server.opts.cakey, "-set_serial", str(time.time_ns()),
                       "-days", "30", "-outform", outform)

    def answer(self, status, body=b"", content_type="application/x-pem-file"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        csr = self.rfile.read(length)
        peer = self.connection.getpeercert()
        client = "-"
        if peer:
            client = ",".join(v for rdn in peer.get("subject", ()) for k, v in rdn if k == "commonName")
        described = run("req", "-inform", "DER", "-noout", "-subject", "-text", data=csr).decode()
        sig = "sha384" if "ecdsa-with-SHA384" in described else "other"
        subject = next((l[len("subject="):].strip() for l in described.splitlines()
                        if l.startswith("subject=")), "-")
        print(f"REQUEST path={self.path} auth={self.headers.get('Authorization', '-')} "
              f"ctype={self.headers.get('Content-Type', '-')} client={client} "
              f"subject=[{subject}] sig={sig}", flush=True)
        path = self.path
        if path == "/pem":
            self.answer(200, self.sign(csr))
        elif path == "/leading":
            self.answer(200, b"Your new certificate follows.\n" + self.sign(csr))
        elif path == "/der":
            self.answer(200, self.sign(csr, "DER"))
        elif path == "/mismatch":
            foreign_csr = run("req", "-new", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:P-256", "-nodes", "-keyout", "/dev/null",
                              "-subj", "/CN=someone else", "-outform", "DER")
            self.answer(200, self.sign(foreign_csr))
        elif path == "/untrusted":
            self.answer(200, self.sign(csr, ca=self.server.opts.other_ca,
                                       cakey=self.server.opts.other_cakey))
        elif path == "/big":
            self.answer(200, b"x" * (100 * 1024) + self.sign(csr))
        elif path == "/slow":
            time.sleep(5)
            self.answer(200, self.sign(csr))
        elif path == "/silent":
            time.sleep(600)
        elif path == "/stall":
            # The head and a part of the body, then nothing.
            self.send_response(200)
            self.send_header("Content-Length", "4096")
            self.end_headers()
            self.wfile.write(b"-----BEGIN")
            self.wfile.flush()
            time.sleep(600)
        elif path == "/401":
            self.answer(401, b"who are you?", "text/plain")
        else:
            self.answer(500, b"broken", "text/plain")


def main():
    parser = argparse.ArgumentParser()
    for name in ("cert", "key", "ca", "cakey", "other-ca", "other-cakey"):
        parser.add_argument("--" + name, required=True)
    opts = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.opts = opts
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(opts.cert, opts.key)
    context.load_verify_locations(opts.ca)
    context.verify_mode = ssl.CERT_OPTIONAL
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
