#!/usr/bin/python3
"""An OAuth 2.0 provider of the tests' own on loopback, for signing in.

  oauth_provider.py --address 127.0.0.1 --certificate CERT --env ENVFILE --log LOGFILE
                    [--pidfile F] [--lifetime 1800] [--foreground]

Listens over HTTPS (CERT.pem, CERT.key; reach it as https://localhost:PORT)
and, for Dovecot's introspection, over plain HTTP on another port. ENVFILE
gets QUORVEL_OAUTH_AUTHORIZE, QUORVEL_OAUTH_TOKEN, QUORVEL_OAUTH_INTROSPECT and
QUORVEL_OAUTH_LOG once both listen.

GET /authorize approves at once: 302 to redirect_uri with a code and the
state. login_hint chooses a fault, written "<fault>+<user>" (a plain user
gets none): deny (error=access_denied), wrongstate (another state),
otherport (the redirect's port plus one), otherpath (path /other),
slowpage (the redirect comes after 2 s), slowcode (the code's exchange is
answered after 15 s; "token answered authorization_code" is logged then).

POST /token: grant_type=authorization_code checks client_id, redirect_uri and
the PKCE S256 verifier; grant_type=refresh_token takes refresh tokens named
"rt-<user>" or "rt-<fault>-<user>" with the faults revoked (400
invalid_grant), fail (HTTP 500), slow (answers after 3 s), long (an access
token of 1500 characters), huge (one of 6,000), oversize (one of 20,000,
with a new refresh token "rt-<user>"), brief (a token for 300 s) and rotate
(a new refresh token "rt-<user>" comes back). Tokens live an hour; the access token "at-expired-<user>" is known but
no longer active. Replies carry an id_token naming <user>@quorvel.test.

POST /introspect (token=...): {"active": true, "username": ...} or
{"active": false}.

LOGFILE gets one line per request: "authorize <hint>", "token <grant>
<refresh token or code>", "introspect <active|inactive>".
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse

from server_common import check_loopback, daemonize, die, report_ready, serve_until_stopped, write_pidfile

CLIENT_ID = "quorvel-test-client"
LIFETIME = 3600
REFRESH_FAULTS = ("revoked", "fail", "slow", "long", "huge", "oversize", "brief", "rotate")
TOKEN_LENGTHS = {"long": 1500, "huge": 6000, "oversize": 20000}
BRIEF_LIFETIME = 300

lock = threading.Lock()
codes = {}            # code -> (challenge, redirect_uri, user)
access_tokens = {}    # token -> (user, expiry)
log_path = None


def log(line):
    with lock:
        with open(log_path, "a") as f:
            f.write(line + "\n")


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def id_token(user):
    header = b64url(json.dumps({"alg": "none"}).encode())
    claims = b64url(json.dumps({"iss": "quorvel-test", "email": user + "@quorvel.test"}).encode())
    return header + "." + claims + ".c2ln"


def new_access_token(user, length=0, lifetime=LIFETIME):
    token = "at-" + secrets.token_urlsafe(24)
    if length:
        token += "L" * (length - len(token))
    with lock:
        access_tokens[token] = (user, time.time() + lifetime)
    return token


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def json(self, status, obj):
        self.answer(status, json.dumps(obj), [("Content-Type", "application/json")])

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        return {k: v[0] for k, v in urllib.parse.parse_qs(self.rfile.read(length).decode()).items()}

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/authorize" or not self.server.secure:
            return self.answer(404, "not here")
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        hint = q.get("login_hint", "")
        log("authorize " + hint)
        fault, _, user = hint.partition("+")
        if not user:
            fault, user = "", hint
        redirect = q.get("redirect_uri", "")
        if (q.get("client_id") != CLIENT_ID or q.get("response_type") != "code"
                or q.get("code_challenge_method") != "S256" or not q.get("code_challenge")
                or not redirect.startswith("http://127.0.0.1:")):
            return self.answer(400, "bad authorize request")
        code = secrets.token_urlsafe(16)
        with lock:
            codes[code] = (q["code_challenge"], redirect, user or "short", fault)
        state = q.get("state", "")
        target = urllib.parse.urlsplit(redirect)
        netloc, path = target.netloc, target.path
        if fault == "wrongstate":
            state = "x" + state
        elif fault == "otherport":
            netloc = "127.0.0.1:%d" % (target.port + 1)
        elif fault == "otherpath":
            path = "/other"
        query = urllib.parse.urlencode({"error": "access_denied", "state": state} if fault == "deny"
                                       else {"code": code, "state": state})
        location = urllib.parse.urlunsplit(("http", netloc, path, query, ""))
        if fault == "slowpage":
            time.sleep(2)
        self.answer(302, "", [("Location", location)])

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/introspect" and not self.server.secure:
            token = self.form().get("token", "")
            with lock:
                found = access_tokens.get(token)
            active = found is not None and found[1] > time.time()
            log("introspect " + ("active" if active else "inactive"))
            return self.json(200, {"active": True, "username": found[0]} if active
                             else {"active": False})
        if path != "/token" or not self.server.secure:
            return self.answer(404, "not here")
        f = self.form()
        grant = f.get("grant_type", "")
        if f.get("client_id") != CLIENT_ID:
            log("token %s bad-client" % grant)
            return self.json(401, {"error": "invalid_client"})
        if grant == "authorization_code":
            code = f.get("code", "")
            log("token authorization_code")
            with lock:
                found = codes.pop(code, None)
            verifier = f.get("code_verifier", "")
            if (found is None or found[1] != f.get("redirect_uri")
                    or b64url(hashlib.sha256(verifier.encode()).digest()) != found[0]):
                return self.json(400, {"error": "invalid_grant"})
            user = found[2]
            if found[3] == "slowcode":
                time.sleep(15)
                log("token answered authorization_code")
            return self.json(200, {"access_token": new_access_token(user), "token_type": "Bearer",
                                   "expires_in": LIFETIME, "refresh_token": "rt-" + user,
                                   "id_token": id_token(user)})
        if grant == "refresh_token":
            refresh = f.get("refresh_token", "")
            log("token refresh_token " + refresh)
            parts = refresh.split("-", 2)
            if len(parts) < 2 or parts[0] != "rt":
                return self.json(400, {"error": "invalid_grant"})
            fault, user = (parts[1], parts[2]) if len(parts) == 3 and parts[1] in REFRESH_FAULTS \
                else ("", refresh[3:])
            if fault == "revoked":
                return self.json(400, {"error": "invalid_grant",
                                       "error_description": "the grant was revoked"})
            if fault == "fail":
                return self.answer(500, "<html>internal error</html>",
                                   [("Content-Type", "text/html")])
            if fault == "slow":
                time.sleep(3)
            lifetime = BRIEF_LIFETIME if fault == "brief" else LIFETIME
            reply = {"access_token": new_access_token(user, TOKEN_LENGTHS.get(fault, 0), lifetime),
                     "token_type": "Bearer", "expires_in": lifetime, "id_token": id_token(user)}
            if fault in ("rotate", "oversize"):
                reply["refresh_token"] = "rt-" + user
            return self.json(200, reply)
        return self.json(400, {"error": "unsupported_grant_type"})


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    global log_path
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--certificate", required=True)
    ap.add_argument("--env", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--pidfile")
    ap.add_argument("--lifetime", type=float, default=1800)
    ap.add_argument("--foreground", action="store_true")
    args = ap.parse_args()
    check_loopback(args.address)
    log_path = os.path.abspath(args.log)
    open(log_path, "w").close()
    os.chmod(log_path, 0o644)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.certificate + ".pem", args.certificate + ".key")
    secure = Server((args.address, 0), Handler)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    secure.secure = True
    plain = Server((args.address, 0), Handler)
    plain.secure = False
    # Expired tokens the tests hand to the program as if it had held them for an hour.
    for user in ("short", "second", "empty"):
        access_tokens["at-expired-" + user] = (user, time.time() - 1)

    ready_w = daemonize(args.foreground)
    write_pidfile(args.pidfile)
    base = "https://localhost:%d" % secure.server_address[1]
    tmp = args.env + ".tmp"
    with open(tmp, "w") as f:
        f.write("QUORVEL_OAUTH_AUTHORIZE=%s/authorize\n" % base)
        f.write("QUORVEL_OAUTH_TOKEN=%s/token\n" % base)
        f.write("QUORVEL_OAUTH_INTROSPECT=http://%s:%d/introspect\n" % (args.address, plain.server_address[1]))
        f.write("QUORVEL_OAUTH_LOG=%s\n" % log_path)
    os.rename(tmp, args.env)
    for server in (secure, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    report_ready(ready_w)

    serve_until_stopped(args.lifetime, args.pidfile)


if __name__ == "__main__":
    main()
