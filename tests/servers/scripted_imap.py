#!/usr/bin/python3
"""Loopback IMAP server that plays transcripts, for what real servers never do.

  scripted_imap.py --transcripts DIR --address 127.0.0.1 --map MAPFILE --logs LOGDIR
                   [--pidfile F] [--lifetime 1800] [--tls-certificate CERT] [--foreground]
  scripted_imap.py --transcripts DIR --write OUT     (every transcript as a file, and exit)

One listening socket per transcript on an ephemeral port: every DIR/*.imap,
and the bye_<step> transcripts made from the session table below (the session
played normally up to one step, which is answered with an untagged BYE and a
close). MAPFILE gets "name port" lines once all listen; the server then runs
on in the background until --lifetime or SIGTERM. LOGDIR/<name>.log as for
scripted_pop3.py: every client line escaped, "!!! expected <prefix>",
"!!! timeout waiting for <prefix>", "--- closed by client".

Transcript lines (argument = everything after the command word and one blank,
C-style escaped: \\r \\n \\t \\\\ \\xHH):
  # comment
  S <text>          send text in one send call
  S1 <text>         send text one byte per send, 5 ms apart
  R <count> <text>  send text repeated count times, in pieces of at most 64 KB
  E <command>       wait for the next client line: "<tag> <command>...",
                    whose tag is kept for ${tag}, or "<command>..." for the
                    lines without a tag (DONE); another line logs
                    "!!! expected <command>" and closes
  W <seconds>       sleep
  C                 close now
  H                 hold until the client closes or 120 s pass
  L                 TLS from here on, as the server (after "E STARTTLS" and
                    its tagged OK: the line reader stops after STARTTLS)
In S, S1 and R, ${tag} is the tag of the last client line and ${connection}
the number of this connection to the transcript (1, 2, ...).
At the end of a transcript the connection is held as with H.
"""

import argparse
import itertools
import os
import socket
import ssl
import threading
import time

from scripted_pop3 import HOLD_LIMIT, Connection, Log, end_connection, escape_line, start_tls, unescape
from server_common import check_loopback, daemonize, die, report_ready, serve_until_stopped, write_pidfile

PIECE = 65536

GREETING = "S * OK [CAPABILITY IMAP4rev1 IDLE LITERAL+] Scripted server ready\\r\\n"
# The session the transcripts assume, step by step: the step's name, the
# command the server waits for (none for the greeting) and its answer.
SESSION = [
    ("greeting", None, [GREETING]),
    ("login", "LOGIN\\x20", ["S ${tag} OK Logged in\\r\\n"]),
    ("examine", "EXAMINE\\x20", ["S * 2 EXISTS\\r\\n* OK [UIDVALIDITY 7] UIDs valid\\r\\n"
                              "${tag} OK [READ-ONLY] Examined\\r\\n"]),
    ("search", "UID SEARCH\\x20", ["S * SEARCH 1 2\\r\\n${tag} OK Searched\\r\\n"]),
    ("fetch", "UID FETCH\\x20", ["S * 1 FETCH (UID 1 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {22}\\r\\n"
                             "Subject: Message 1\\r\\n\\r\\n)\\r\\n"
                             "* 2 FETCH (UID 2 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {22}\\r\\n"
                             "Subject: Message 2\\r\\n\\r\\n)\\r\\n${tag} OK Fetched\\r\\n"]),
    ("idle", "IDLE", ["S + idling\\r\\n"]),
    ("done", "DONE", ["S ${tag} OK Idle completed\\r\\n"]),
    ("logout", "LOGOUT", ["S * BYE Logging out\\r\\n${tag} OK Logged out\\r\\n", "C"]),
]


def session_lines(bye_at=None):
    lines = ["# The session played normally%s." % (
        "" if bye_at is None else ", up to %s, which is answered with BYE and a close" % bye_at)]
    for step, command, answer in SESSION:
        if command:
            lines.append("E " + command)
        if step == bye_at:
            lines += ["S * BYE Server shutting down\\r\\n", "C"]
            break
        lines += answer
    return lines


def made_transcripts():
    made = {"session": session_lines()}
    for step, _, _ in SESSION[:-1]:
        made["bye_" + step] = session_lines(step)
    return made


def parse_transcript(lines, where):
    steps = []
    for no, line in enumerate(lines, 1):
        line = line.rstrip("\r")
        at = "%s:%d" % (where, no)
        if line == "" or line.startswith("#"):
            continue
        word, _, arg = line.partition(" ")
        try:
            if word == "S":
                steps.append(("send", unescape(arg, at)))
            elif word == "S1":
                steps.append(("bytes", unescape(arg, at)))
            elif word == "R":
                count, _, text = arg.partition(" ")
                steps.append(("repeat", (int(count), unescape(text, at))))
            elif word == "E":
                steps.append(("expect", unescape(arg, at)))
            elif word == "W":
                steps.append(("wait", float(arg)))
            elif word in ("C", "H", "L"):
                steps.append(({"C": "close", "H": "hold", "L": "tls"}[word], None))
            else:
                raise ValueError("unknown command %r" % word)
        except ValueError as e:
            raise ValueError("%s: %s" % (at, e))
    return steps


def load_transcripts(folder):
    texts = {}
    for fn in sorted(os.listdir(folder)):
        if fn.endswith(".imap"):
            with open(os.path.join(folder, fn), "r", encoding="utf-8", newline="\n") as f:
                texts[fn[:-5]] = f.read().split("\n")
    for name, lines in made_transcripts().items():
        if name in texts:
            die("%s.imap has the name of a made transcript" % name)
        texts[name] = lines
    return texts


class ImapConnection(Connection):
    def starts_tls(self, line):
        parts = line.split(None, 2)
        return len(parts) >= 2 and parts[1].upper() == b"STARTTLS"


def serve(sock, steps, log, tls_context, connection):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    log.write("--- connection")
    has_tls = any(kind == "tls" for kind, _ in steps)
    conn = ImapConnection(sock, log, b"STARTTLS" if has_tls else None)
    tag = b"*"

    def fill(text):
        return text.replace(b"${tag}", tag).replace(b"${connection}", b"%d" % connection)

    try:
        for kind, arg in steps:
            if conn.closed.is_set() and kind != "expect":
                break
            if kind == "send":
                sock.sendall(fill(arg))
            elif kind == "bytes":
                data = fill(arg)
                for k in range(len(data)):
                    sock.sendall(data[k:k + 1])
                    time.sleep(0.005)
            elif kind == "repeat":
                count, text = arg
                data = fill(text)
                per_piece = max(1, PIECE // max(1, len(data)))
                while count > 0:
                    n = min(count, per_piece)
                    sock.sendall(data * n)
                    count -= n
            elif kind == "expect":
                line = conn.next_line(HOLD_LIMIT)
                if line is None:
                    if not conn.closed.is_set():
                        log.write("!!! timeout waiting for " + escape_line(arg))
                    return
                parts = line.split(b" ", 1)
                if len(parts) == 2 and parts[1].upper().startswith(arg.upper()):
                    tag = parts[0]
                elif not line.upper().startswith(arg.upper()):
                    # Only the lines that end a command's data (DONE) come without a tag.
                    log.write("!!! expected " + escape_line(arg))
                    return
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
        conn.closed.wait(HOLD_LIMIT)
    except OSError:
        conn.closed.wait(1.0)
    finally:
        end_connection(conn, sock)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--transcripts", required=True)
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--map")
    ap.add_argument("--logs")
    ap.add_argument("--pidfile")
    ap.add_argument("--lifetime", type=float, default=1800)
    ap.add_argument("--tls-certificate", help="CERT.pem and CERT.key for the L step")
    ap.add_argument("--write", metavar="OUT", help="write every transcript to OUT/<name>.imap and exit")
    ap.add_argument("--foreground", action="store_true")
    args = ap.parse_args()

    texts = load_transcripts(args.transcripts)
    scripts = {}
    for name, lines in texts.items():
        try:
            scripts[name] = parse_transcript(lines, name + ".imap")
        except ValueError as e:
            die(str(e))
    if args.write:
        os.makedirs(args.write, exist_ok=True)
        for name, lines in texts.items():
            with open(os.path.join(args.write, name + ".imap"), "w", encoding="utf-8", newline="\n") as f:
                f.write("\n".join(lines).rstrip("\n") + "\n")
        return
    if not args.map or not args.logs:
        die("--map and --logs are needed to serve")
    check_loopback(args.address)
    tls_context = None
    if args.tls_certificate:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.minimum_version = ssl.TLSVersion.TLSv1_2
        tls_context.load_cert_chain(args.tls_certificate + ".pem", args.tls_certificate + ".key")
    os.makedirs(args.logs, exist_ok=True)

    listeners = {}
    for name in scripts:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((args.address, 0))
        s.listen(64)
        listeners[s] = name

    ready_w = daemonize(args.foreground)
    write_pidfile(args.pidfile)
    logs = {name: Log(os.path.join(args.logs, name + ".log")) for name in scripts}
    counters = {name: itertools.count(1) for name in scripts}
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
        threading.Thread(target=serve, args=(c, scripts[name], logs[name], tls_context, next(counters[name])),
                         daemon=True).start()

    serve_until_stopped(args.lifetime, args.pidfile, {s: accept for s in listeners})


if __name__ == "__main__":
    main()
