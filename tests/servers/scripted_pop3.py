#!/usr/bin/python3
"""Loopback POP3 server that plays transcripts, for faults real servers never make.

  scripted_pop3.py --transcripts DIR --address 127.0.0.1 --map MAPFILE --logs LOGDIR
                   [--pidfile F] [--lifetime 1800] [--port-for NAME=PORT]...
                   [--address-for NAME=ADDR]... [--tls-certificate CERT] [--foreground]

One listening socket per DIR/*.pop on an ephemeral port (or the fixed one from
--port-for / --address-for). MAPFILE gets "name port" lines once all listen.
Every connection plays its transcript from the start, in its own thread.
Without --foreground the command returns once MAPFILE is written and the
server carries on in the background; it ends after --lifetime seconds or on
SIGTERM (kill $(cat PIDFILE)).

LOGDIR/<name>.log: "--- connection" per connection, then each client line as
its exact bytes, escaped (\\r, \\n, \\\\, \\xHH for other non-printables), one
client line per log line (bytes left without LF at the close are logged as a
line too, visibly lacking \\n). Marker lines: "!!! expected <prefix>" (an E step
mismatched; the server closed), "!!! timeout waiting for <prefix>" (no line in
120 s), "--- closed by client" (the client closed first).

Transcript lines (argument = everything after the command word and one blank,
C-style escaped: \\r \\n \\t \\\\ \\xHH):
  # comment
  S <text>          send text in one send call
  S1 <text>         send text one byte per send, 5 ms apart
  R <count> <text>  send text repeated count times in one write
  E <prefix>        wait for the next client line (up to LF), check its prefix;
                    mismatch: log "!!! expected <prefix>" and close. A CAPA
                    line met while <prefix> is not CAPA is answered
                    "-ERR unknown command\r\n" and the wait goes on, so a
                    transcript without "E CAPA" plays a server without CAPA
  D                 drop the client lines that came in the same read as the
                    line the last E took, as a naive proxy in front of a
                    server does that passes on one command per read (each
                    dropped line is logged "!!! dropped <line>")
  W <seconds>       sleep
  C                 close now
  H                 hold until the client closes or 120 s pass
  U <count> <start> UIDL body lines "<n> id-<n>\\r\\n", n = start..start+count-1,
                    in pieces of at most 64 KB (no status line, no terminator)
  N <count>         like U <count> 1, but the ids are new at every connection:
                    "<n> s<connection>-<n>", as servers give them after a
                    mailbox repair or migration
  T <n> <bytes>     a header of about <bytes> bytes for message n: Received
                    filler, "From: Sender <n> <s<n>@example.test>", "Subject:
                    Message <n>", "Date: Mon, 2 Jan 2023 10:00:00 +0000", blank
                    line, one body line WITHOUT its CRLF (the transcript sends
                    "\\r\\n.\\r\\n" itself, so terminator splits stay explicit)
  L                 TLS from here on, as the server, with CERT.pem and CERT.key
                    of --tls-certificate (after "E STLS": the client line
                    reader stops after a line starting "STLS", so that the
                    client's handshake reaches the TLS layer); a failed
                    handshake logs "!!! TLS handshake failed" and closes
  A TOP             addition: from here on, answer every client line starting
                    with "TOP " with "+OK\\r\\n" + T <n> 2000 + "\\r\\n.\\r\\n",
                    any other line with "-ERR not scripted\\r\\n"; ends with the
                    client or after 120 s. Must be the last step.
At the end of a transcript the connection is held as with H.
Sends are piecewise with TCP_NODELAY, so S/S1/R/U/T boundaries are the
server's write boundaries (a replay tool reads the same pieces).
"""

import argparse
import itertools
import os
import queue
import re
import socket
import ssl
import sys
import threading
import time

from server_common import check_loopback, daemonize, die, report_ready, serve_until_stopped, write_pidfile

HOLD_LIMIT = 120.0
LINE_LIMIT = 1 << 20     # a client line longer than this is logged and cut



def unescape(text, where):
    out = bytearray()
    i = 0
    b = text.encode("utf-8")
    while i < len(b):
        c = b[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        nxt = b[i + 1:i + 2]
        if nxt == b"r":
            out.append(13); i += 2
        elif nxt == b"n":
            out.append(10); i += 2
        elif nxt == b"t":
            out.append(9); i += 2
        elif nxt == b"\\":
            out.append(0x5C); i += 2
        elif nxt == b"x" and re.fullmatch(rb"[0-9A-Fa-f]{2}", b[i + 2:i + 4]):
            out.append(int(b[i + 2:i + 4], 16)); i += 4
        else:
            raise ValueError("%s: bad escape at column %d" % (where, i + 1))
    return bytes(out)


def escape_line(data):
    out = []
    for c in data:
        if c == 13:
            out.append("\\r")
        elif c == 10:
            out.append("\\n")
        elif c == 0x5C:
            out.append("\\\\")
        elif 0x20 <= c < 0x7F:
            out.append(chr(c))
        else:
            out.append("\\x%02X" % c)
    return "".join(out)


def header_for(n, size):
    tail = ("From: Sender %d <s%d@example.test>\r\n"
            "Subject: Message %d\r\n"
            "Date: Mon, 2 Jan 2023 10:00:00 +0000\r\n"
            "\r\n"
            "Body of message %d." % (n, n, n, n)).encode()
    filler = b"".join(b"Received: from relay%d.example.test by mx.example.test; Mon, 2 Jan 2023 09:59:%02d +0000\r\n"
                      % (k, k % 60) for k in range(max(0, (size - len(tail)) // 80 + 1)))
    room = max(0, size - len(tail))
    # Cut the filler at a line end so every line stays whole.
    if len(filler) > room:
        cut = filler.rfind(b"\r\n", 0, room)
        filler = filler[:cut + 2] if cut >= 0 else b""
    return filler + tail


def parse_transcript(path):
    steps = []
    with open(path, "r", encoding="utf-8", newline="\n") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for no, line in enumerate(lines, 1):
        line = line.rstrip("\r")
        where = "%s:%d" % (os.path.basename(path), no)
        if line == "" or line.startswith("#"):
            continue
        word, _, arg = line.partition(" ")
        try:
            if word == "S":
                steps.append(("send", [unescape(arg, where)]))
            elif word == "S1":
                steps.append(("bytes", unescape(arg, where)))
            elif word == "R":
                count, _, text = arg.partition(" ")
                steps.append(("send", [unescape(text, where) * int(count)]))
            elif word == "E":
                steps.append(("expect", unescape(arg, where)))
            elif word == "D":
                steps.append(("drop", None))
            elif word == "W":
                steps.append(("wait", float(arg)))
            elif word == "C":
                steps.append(("close", None))
            elif word == "H":
                steps.append(("hold", None))
            elif word == "L":
                steps.append(("tls", None))
            elif word == "U":
                count, start = (int(x) for x in arg.split())
                body = b"".join(b"%d id-%d\r\n" % (n, n) for n in range(start, start + count))
                steps.append(("send", [body[i:i + 65536] for i in range(0, len(body), 65536)]))
            elif word == "N":
                steps.append(("session_uidl", int(arg)))
            elif word == "T":
                n, size = (int(x) for x in arg.split())
                steps.append(("send", [header_for(n, size)]))
            elif word == "A":
                if arg != "TOP":
                    raise ValueError("only A TOP is supported")
                steps.append(("auto_top", None))
            else:
                raise ValueError("unknown command %r" % word)
        except ValueError as e:
            raise ValueError("%s: %s" % (where, e))
    for i, (kind, _) in enumerate(steps):
        if kind == "auto_top" and i != len(steps) - 1:
            raise ValueError("%s: A TOP must be the last step" % os.path.basename(path))
    return steps


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.f = open(path, "a", encoding="ascii")

    def write(self, text):
        with self.lock:
            self.f.write(text + "\n")
            self.f.flush()


class Connection:
    """Reads client lines in a thread of its own so every line is logged as
    it arrives, whatever step the transcript is at."""

    def __init__(self, sock, log, pause_after=None):
        self.sock = sock
        self.log = log
        # Each item: the lines of one read, or None at the end.
        self.lines = queue.Queue()
        self.batch = []
        self.closed = threading.Event()
        self.paused = threading.Event()
        self.pause_after = pause_after
        self.server_closed = False
        threading.Thread(target=self.reader, daemon=True).start()

    def resume(self, sock):
        self.sock = sock
        self.pause_after = None
        threading.Thread(target=self.reader, daemon=True).start()

    def reader(self):
        buf = b""
        try:
            while True:
                if self.pause_after is not None and self.paused.is_set():
                    return
                data = self.sock.recv(65536)
                if not data:
                    break
                buf += data
                read = []
                while True:
                    i = buf.find(b"\n")
                    if i < 0:
                        if len(buf) > LINE_LIMIT:
                            self.log.write(escape_line(buf) + " !!! cut")
                            read.append(buf)
                            buf = b""
                        break
                    line, buf = buf[:i + 1], buf[i + 1:]
                    self.log.write(escape_line(line))
                    read.append(line)
                    if self.pause_after is not None and self.starts_tls(line):
                        if buf:
                            self.log.write("!!! bytes after " + escape_line(line) + ": " + escape_line(buf))
                        self.paused.set()
                        break
                if read:
                    self.lines.put(read)
        except (OSError, ValueError):
            pass
        if buf:
            self.log.write(escape_line(buf))
        if not self.server_closed:
            self.log.write("--- closed by client")
        self.closed.set()
        self.lines.put(None)

    def starts_tls(self, line):
        """Whether the line asks for TLS, after which the reader stops so the
        handshake reaches the TLS layer."""
        return line.upper().startswith(self.pause_after)

    def next_line(self, timeout):
        if not self.batch:
            try:
                read = self.lines.get(timeout=timeout)
            except queue.Empty:
                return None
            if read is None:
                self.lines.put(None)
                return None
            self.batch = read
        return self.batch.pop(0)

    def drop_rest_of_read(self):
        for line in self.batch:
            self.log.write("!!! dropped " + escape_line(line))
        self.batch = []


# Numbers the connections for N steps; next() on it is atomic in CPython.
CONNECTION_NUMBERS = itertools.count(1)


CAPA_REFUSAL = b"-ERR unknown command\r\n"


def unexpected_capa(line, expected):
    """A CAPA the transcript does not wait for is refused, as by a server
    from before CAPA, so transcripts without it play a lock-step dialogue."""
    return line.upper().startswith(b"CAPA") and not expected.upper().startswith(b"CAPA")


def start_tls(conn, sock, tls_context, log):
    """The L step: TLS as the server once the client's line reader has stopped
    after the line that asked for it; the TLS socket, or None (logged)."""
    if not conn.paused.wait(HOLD_LIMIT) or tls_context is None:
        log.write("!!! TLS not started")
        return None
    sock.settimeout(30)
    try:
        sock = tls_context.wrap_socket(sock, server_side=True)
    except (OSError, ssl.SSLError) as e:
        log.write("!!! TLS handshake failed: %s" % e)
        return None
    sock.settimeout(None)
    conn.resume(sock)
    return sock


def end_connection(conn, sock):
    """Closes the connection; the log tells who closed first."""
    conn.server_closed = not conn.closed.is_set()
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def serve(sock, steps, log, tls_context):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    log.write("--- connection")
    has_tls = any(kind == "tls" for kind, _ in steps)
    conn = Connection(sock, log, b"STLS" if has_tls else None)
    try:
        for kind, arg in steps:
            if conn.closed.is_set() and kind != "expect":
                break
            if kind == "send":
                for piece in arg:
                    sock.sendall(piece)
            elif kind == "session_uidl":
                session = next(CONNECTION_NUMBERS)
                sock.sendall(b"".join(b"%d s%d-%d\r\n" % (n, session, n) for n in range(1, arg + 1)))
            elif kind == "bytes":
                for k in range(len(arg)):
                    sock.sendall(arg[k:k + 1])
                    time.sleep(0.005)
            elif kind == "expect":
                line = conn.next_line(HOLD_LIMIT)
                while line is not None and unexpected_capa(line, arg):
                    sock.sendall(CAPA_REFUSAL)
                    line = conn.next_line(HOLD_LIMIT)
                if line is None:
                    if not conn.closed.is_set():
                        log.write("!!! timeout waiting for " + escape_line(arg))
                    return
                if not line.startswith(arg):
                    log.write("!!! expected " + escape_line(arg))
                    return
            elif kind == "drop":
                conn.drop_rest_of_read()
            elif kind == "wait":
                conn.closed.wait(arg)
            elif kind == "close":
                return
            elif kind == "tls":
                tls_sock = start_tls(conn, sock, tls_context, log)
                if tls_sock is None:
                    return
                sock = tls_sock
            elif kind == "hold":
                conn.closed.wait(HOLD_LIMIT)
                return
            elif kind == "auto_top":
                deadline = time.time() + HOLD_LIMIT
                while time.time() < deadline:
                    line = conn.next_line(deadline - time.time())
                    if line is None:
                        return
                    m = re.match(rb"TOP (\d+)", line)
                    if m:
                        sock.sendall(b"+OK\r\n" + header_for(int(m.group(1)), 2000) + b"\r\n.\r\n")
                    else:
                        sock.sendall(b"-ERR not scripted\r\n")
                return
        conn.closed.wait(HOLD_LIMIT)
    except OSError:
        # A failed send means the client went away; let the reader see it.
        conn.closed.wait(1.0)
    finally:
        end_connection(conn, sock)


def parse_pairs(items, what):
    out = {}
    for it in items:
        name, sep, value = it.partition("=")
        if not sep:
            die("bad --%s %s" % (what, it))
        out[name] = value
    return out



def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--transcripts", required=True)
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--map", required=True)
    ap.add_argument("--logs", required=True)
    ap.add_argument("--pidfile")
    ap.add_argument("--lifetime", type=float, default=1800)
    ap.add_argument("--port-for", action="append", default=[])
    ap.add_argument("--address-for", action="append", default=[])
    ap.add_argument("--only", action="append", default=[], help="serve only these transcript names")
    ap.add_argument("--tls-certificate", help="CERT.pem and CERT.key for the L step")
    ap.add_argument("--foreground", action="store_true")
    args = ap.parse_args()

    check_loopback(args.address)
    tls_context = None
    if args.tls_certificate:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.minimum_version = ssl.TLSVersion.TLSv1_2
        tls_context.load_cert_chain(args.tls_certificate + ".pem", args.tls_certificate + ".key")
    ports = {k: int(v) for k, v in parse_pairs(args.port_for, "port-for").items()}
    addrs = parse_pairs(args.address_for, "address-for")
    for a in addrs.values():
        check_loopback(a)

    scripts = {}
    for fn in sorted(os.listdir(args.transcripts)):
        if not fn.endswith(".pop"):
            continue
        name = fn[:-4]
        if args.only and name not in args.only:
            continue
        try:
            scripts[name] = parse_transcript(os.path.join(args.transcripts, fn))
        except (OSError, ValueError) as e:
            die(str(e))
    if not scripts:
        die("no transcripts in %s" % args.transcripts)
    for n in list(ports) + list(addrs):
        if n not in scripts:
            die("no transcript named %s" % n)
    os.makedirs(args.logs, exist_ok=True)

    listeners = {}
    for name in scripts:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((addrs.get(name, args.address), ports.get(name, 0)))
        except OSError as e:
            die("%s: cannot listen on %s:%d: %s" % (name, addrs.get(name, args.address), ports.get(name, 0), e))
        s.listen(64)
        listeners[s] = name

    ready_w = daemonize(args.foreground)

    write_pidfile(args.pidfile)
    logs = {name: Log(os.path.join(args.logs, name + ".log")) for name in scripts}
    tmp = args.map + ".tmp"
    with open(tmp, "w") as f:
        for s, name in listeners.items():
            f.write("%s %d\n" % (name, s.getsockname()[1]))
    os.rename(tmp, args.map)
    report_ready(ready_w)

    def accept(s):
        try:
            c, _ = s.accept()
        except OSError:
            return
        name = listeners[s]
        threading.Thread(target=serve, args=(c, scripts[name], logs[name], tls_context),
                         daemon=True).start()

    serve_until_stopped(args.lifetime, args.pidfile, {s: accept for s in listeners})


if __name__ == "__main__":
    main()
