#!/usr/bin/python3
"""An HTTP proxy of the tests' own on loopback that only tunnels (CONNECT),
as the proxies of company networks do for HTTPS.

  connect_proxy.py --address 127.0.0.1 --env ENVFILE --log LOGFILE
                   [--pidfile F] [--lifetime 1800] [--foreground]

ENVFILE gets QUORVEL_PROXY (address:port) and QUORVEL_PROXY_LOG once it
listens. LOGFILE gets one line per request: "CONNECT host:port" for a tunnel
it opened, "refused <request line>" for anything else (a plain request, a
target off loopback, one that cannot be reached).
"""

import argparse
import ipaddress
import os
import socket
import threading

from server_common import check_loopback, daemonize, report_ready, serve_until_stopped, write_pidfile

lock = threading.Lock()
log_path = None


def log(line):
    with lock:
        with open(log_path, "a") as f:
            f.write(line + "\n")


def on_loopback(host):
    try:
        addresses = {info[4][0] for info in socket.getaddrinfo(host, None, socket.AF_INET)}
    except OSError:
        return False
    return bool(addresses) and all(ipaddress.ip_address(a).is_loopback for a in addresses)


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for s in (source, target):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client):
    with client:
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 16384:
            data = client.recv(4096)
            if not data:
                return
            head += data
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        words = line.split()
        host, _, port = words[1].rpartition(":") if len(words) == 3 else ("", "", "")
        if len(words) != 3 or words[0] != "CONNECT" or not port.isdigit() or not on_loopback(host):
            log("refused " + line)
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            log("refused " + line)
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        log("CONNECT %s:%s" % (host, port))
        with upstream:
            upstream.settimeout(None)
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
            back = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
            back.start()
            pipe(client, upstream)
            back.join()


def main():
    global log_path
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--address", default="127.0.0.1")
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

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, 0))
    listener.listen(64)

    ready_w = daemonize(args.foreground)
    write_pidfile(args.pidfile)
    tmp = args.env + ".tmp"
    with open(tmp, "w") as f:
        f.write("QUORVEL_PROXY=%s:%d\n" % listener.getsockname())
        f.write("QUORVEL_PROXY_LOG=%s\n" % log_path)
    os.rename(tmp, args.env)
    report_ready(ready_w)

    def accept(s):
        client, _ = s.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()

    serve_until_stopped(args.lifetime, args.pidfile, {listener: accept})


if __name__ == "__main__":
    main()
