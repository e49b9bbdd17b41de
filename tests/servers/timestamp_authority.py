#!/usr/bin/python3
"""An RFC 3161 time-stamp authority on loopback, for the release tests: HTTP
POST of a time-stamp query (application/timestamp-query), answered by
openssl's own TSA (openssl ts -reply) with a certificate of a throwaway CA.

Used from Python:

    authority = TimestampAuthority(folder, ca_cert, ca_key)   # makes the TSA certificate
    authority.start()              # listens on 127.0.0.1, a free port
    authority.url                  # http://127.0.0.1:<port>/
    authority.requests             # queries answered so far
    authority.stop()
"""

import http.server
import os
import subprocess
import tempfile
import threading

from server_common import check_loopback

CONFIG = """\
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
dir = {folder}
serial = $dir/tsa.serial
crypto_device = builtin
signer_cert = $dir/tsa.pem
certs = $dir/tsa-chain.pem
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""
EXTENSIONS = ("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=critical,timeStamping\nsubjectKeyIdentifier=hash\n"
              "authorityKeyIdentifier=keyid\n")
QUERY_LIMIT = 64 * 1024


def _run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class TimestampAuthority:
    def __init__(self, folder, ca_cert, ca_key, address="127.0.0.1"):
        check_loopback(address)
        self.folder = folder
        self.address = address
        self.requests = 0
        self.server = None
        key, request, cert = (os.path.join(folder, n) for n in ("tsa.key", "tsa.csr", "tsa.pem"))
        extensions = os.path.join(folder, "tsa.ext")
        with open(extensions, "w") as file:
            file.write(EXTENSIONS)
        _run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
              "-subj", "/CN=Quorvel Test Time-Stamp Authority"])
        _run(["openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
              "-days", "2", "-extfile", extensions, "-out", cert])
        with open(os.path.join(folder, "tsa-chain.pem"), "w") as chain:
            for part in (cert, ca_cert):
                with open(part) as file:
                    chain.write(file.read())
        with open(os.path.join(folder, "tsa.serial"), "w") as file:
            file.write("01\n")
        self.config = os.path.join(folder, "tsa.cnf")
        with open(self.config, "w") as file:
            file.write(CONFIG.format(folder=folder))

    def answer(self, query):
        with tempfile.TemporaryDirectory(dir=self.folder) as scratch:
            query_file = os.path.join(scratch, "query.tsq")
            reply_file = os.path.join(scratch, "reply.tsr")
            with open(query_file, "wb") as file:
                file.write(query)
            _run(["openssl", "ts", "-reply", "-config", self.config, "-queryfile", query_file,
                  "-out", reply_file])
            with open(reply_file, "rb") as file:
                return file.read()

    def start(self):
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                if self.headers.get("Content-Type") != "application/timestamp-query" or not 0 < length <= QUERY_LIMIT:
                    self.send_error(400)
                    return
                try:
                    reply = authority.answer(self.rfile.read(length))
                except subprocess.CalledProcessError:
                    self.send_error(500)
                    return
                authority.requests += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer((self.address, 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def url(self):
        return f"http://{self.address}:{self.port}/"

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None
