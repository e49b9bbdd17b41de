#!/usr/bin/python3
"""One account check over IMAP beside the same check over POP3, against a private Dovecot.

  bench_imap.py [--engine build/win/tests/win/quorvel_check.exe] [--runs 7] [--sizes 0,100,5000]
                [--delay-ms 25] [--delayed-sizes 0,100] [--delayed-runs 3]

The same mailboxes (dovecot.py --bench-mail: 3-12 KB headers, every message
unread) over both protocols. Clients:
  IMAP floor   raw socket, lock-step: LOGIN, EXAMINE INBOX, UID SEARCH UNSEEN,
               one UID FETCH of BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE
               CONTENT-TYPE)]
               for the ids not seen (first check: the newest 100), LOGOUT;
               each command waits for its tagged answer; pipefl: the same
               commands, LOGIN+EXAMINE+SEARCH in one write, FETCH+LOGOUT in
               the next
  imaplib      Python's imaplib, the same commands
  POP3 floor   bench_engine.py's lock-step floor (CAPA on the first check as
               the engine asks it, USER, PASS, UIDL, TOP n 1 for each id not
               seen); pipefl: its pipelined floor
  poplib       Python's poplib
  engine       quorvel_check.exe under Wine with a POP3 or an IMAP account,
               timed inside the exe
A first check starts from fresh client state; steady is the second check of
the same state (no new mail: nothing fetched). Direct rows are medians of
--runs runs straight to Dovecot, round trips counted in one more run through
a counting proxy (one round trip = a burst of client data answered by server
data; the greeting is not counted). Delayed rows go through the bench's
delaying proxy (--delay-ms each way) and a counting proxy beside Dovecot,
medians of --delayed-runs. Plain connections only.

Runs in a network namespace of its own, with its own Wine prefix ($WINEPREFIX,
or a fresh one in its temporary directory) and wineserver. A benchmark,
never a test: nothing here asserts a time.
"""

import argparse
import imaplib
import os
import poplib
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_engine import (BENCH_USER_FOR_SIZE, CLIENT_TIMEOUT, DOVECOT, FIRST_CHECK_LIMIT, REPO, WINE,  # noqa: E402
                          CountingProxy, DelayProxy, FloorClient, PoplibClient, ServerSideCounter, Target,
                          engine_checks, isolate, select_new, start_wine, wine_env)

# The fields the engine asks for.
HEADER_ITEMS = b"(UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE CONTENT-TYPE)])"


def unread_ids(uidvalidity, uids):
    """(position, "uidvalidity.uid") pairs, oldest first, as select_new takes them."""
    return [(i, ("%d.%d" % (uidvalidity, uid)).encode()) for i, uid in enumerate(sorted(uids), 1)]


class ImapFloorClient:
    """The least an IMAP client can wait for: one command at a time, each
    sent once the answer before it has ended. pipelined: LOGIN, EXAMINE and
    UID SEARCH in one write, then the FETCH and LOGOUT in one write, as
    IMAP lets a client send commands without waiting for answers."""

    def __init__(self, pipelined=False):
        self.seen = set()
        self.pipelined = pipelined

    def check(self, target, user, password):
        t0 = time.perf_counter()
        s = socket.create_connection((target.host, target.port), timeout=CLIENT_TIMEOUT)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = bytearray()
        tags = iter(range(1, 1000))

        def fill():
            d = s.recv(262144)
            if not d:
                raise ConnectionError("closed")
            buf.extend(d)

        def response():
            # One response: its line, and the literals it announces with theirs.
            out = bytearray()
            while True:
                start = 0
                while True:
                    i = buf.find(b"\r\n", start)
                    if i >= 0:
                        break
                    start = max(0, len(buf) - 1)
                    fill()
                piece = bytes(buf[:i + 2])
                del buf[:i + 2]
                out += piece
                m = re.search(rb"\{(\d+)\}\r\n$", piece)
                if not m:
                    return bytes(out)
                n = int(m.group(1))
                while len(buf) < n:
                    fill()
                out += buf[:n]
                del buf[:n]

        def send(*texts):
            # The tags, in order, of the commands sent in one write.
            sent = [b"f%d" % next(tags) for _ in texts]
            s.sendall(b"".join(tag + b" " + text + b"\r\n" for tag, text in zip(sent, texts)))
            return sent

        def answer(tag, text):
            untagged = []
            while True:
                r = response()
                if r.startswith(tag + b" "):
                    if not r[len(tag) + 1:].startswith(b"OK"):
                        raise RuntimeError("%r -> %r" % (text, r))
                    return untagged
                untagged.append(r)

        def commands(*texts):
            # Lock-step: each command waits for the answer before it.
            if not self.pipelined:
                return [answer(send(text)[0], text) for text in texts]
            return [answer(tag, text) for tag, text in zip(send(*texts), texts)]

        try:
            greeting = response()
            if not greeting.startswith(b"* OK"):
                raise RuntimeError("greeting %r" % greeting)
            _, examined, searched = commands(b'LOGIN "%s" "%s"' % (user.encode(), password.encode()),
                                             b"EXAMINE INBOX", b"UID SEARCH UNSEEN")
            uidvalidity = 0
            for r in examined:
                m = re.search(rb"\[UIDVALIDITY (\d+)\]", r)
                if m:
                    uidvalidity = int(m.group(1))
            uids = []
            for r in searched:
                if r.startswith(b"* SEARCH"):
                    uids += [int(x) for x in r[8:].split()]
            ids = unread_ids(uidvalidity, uids)
            todo = select_new(ids, self.seen)
            if todo:
                wanted = b",".join(i.split(b".")[1] for _, i in todo)
                fetched = commands(b"UID FETCH " + wanted + b" " + HEADER_ITEMS, b"LOGOUT")[0]
                if len(fetched) < len(todo):
                    raise RuntimeError("%d headers for %d ids" % (len(fetched), len(todo)))
            else:
                commands(b"LOGOUT")
            self.seen.update(i for _, i in ids)
        finally:
            s.close()
        return time.perf_counter() - t0, len(todo)


class ImaplibClient:
    def __init__(self):
        self.seen = set()

    def check(self, target, user, password):
        t0 = time.perf_counter()
        m = imaplib.IMAP4(target.host, target.port, timeout=CLIENT_TIMEOUT)
        try:
            m.login(user, password)
            m.select("INBOX", readonly=True)
            uidvalidity = int(m.response("UIDVALIDITY")[1][0])
            uids = [int(x) for x in m.uid("SEARCH", "UNSEEN")[1][0].split()]
            ids = unread_ids(uidvalidity, uids)
            todo = select_new(ids, self.seen)
            if todo:
                wanted = ",".join(i.decode().split(".")[1] for _, i in todo)
                typ, _ = m.uid("FETCH", wanted, HEADER_ITEMS.decode())
                if typ != "OK":
                    raise RuntimeError("UID FETCH: " + typ)
            m.logout()
            self.seen.update(i for _, i in ids)
        finally:
            try:
                m.shutdown()
            except (OSError, ValueError):
                pass
        return time.perf_counter() - t0, len(todo)


# (protocol, client) -> what makes one; the engine is run apart.
CLIENTS = {("pop3", "floor"): lambda: FloorClient(False, True),
           ("pop3", "pipefl"): lambda: FloorClient(True, True),
           ("pop3", "lib"): PoplibClient,
           ("imap", "floor"): ImapFloorClient,
           ("imap", "pipefl"): lambda: ImapFloorClient(True),
           ("imap", "lib"): ImaplibClient}
COLUMNS = ("floor", "pipefl", "lib", "engine")
FAILURES = (OSError, RuntimeError, poplib.error_proto, imaplib.IMAP4.error)


def client_pairs(protocol, user, pw, target, runs, exe, notes, what):
    """Times (first, steady) of every client of the protocol over target:
    {(client, phase): [seconds...]}, and how many messages each fetched."""
    times, fetched = {}, {}
    for run in range(runs):
        for (proto, name), make in CLIENTS.items():
            if proto != protocol:
                continue
            client = make()
            try:
                for phase in ("first", "steady"):
                    t, k = client.check(target, user, pw)
                    times.setdefault((name, phase), []).append(t)
                    fetched[(name, phase)] = k
            except FAILURES as e:
                notes.append("%s %s failed (%s): %r" % (protocol, name, what, e))
        if exe:
            try:
                t1, t2 = engine_checks(exe, target, user, pw, protocol=protocol)
                times.setdefault(("engine", "first"), []).append(t1)
                times.setdefault(("engine", "steady"), []).append(t2)
            except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                notes.append("%s engine failed (%s): %s" % (protocol, what, e))
    return times, fetched


def direct_rows(args, exe, ports, notes):
    results = {}   # (protocol, size, phase, client) -> (median s, round trips, fetched)
    for protocol in ("pop3", "imap"):
        direct = Target("127.0.0.1", ports[protocol])
        proxy = CountingProxy(("127.0.0.1", ports[protocol]))
        counted = Target("127.0.0.1", proxy.port)
        try:
            for n in args.sizes:
                user = BENCH_USER_FOR_SIZE[n]
                pw = "pw-" + user
                what = "%d messages, direct" % n
                times, fetched = client_pairs(protocol, user, pw, direct, args.runs, exe, notes, what)
                rts = {}
                for (proto, name), make in CLIENTS.items():
                    if proto != protocol:
                        continue
                    client = make()
                    try:
                        for phase in ("first", "steady"):
                            proxy.take()
                            client.check(counted, user, pw)
                            time.sleep(0.05)    # the pump passes the last reply
                            rts[(name, phase)] = proxy.take()
                    except FAILURES as e:
                        notes.append("%s %s round-trip run failed (%s): %r" % (protocol, name, what, e))
                if exe:
                    try:
                        proxy.take()
                        engine_checks(exe, counted, user, pw, checks=1, protocol=protocol)
                        time.sleep(0.05)
                        rts[("engine", "first")] = proxy.take()
                        # Steady: two checks less the first one.
                        engine_checks(exe, counted, user, pw, checks=2, protocol=protocol)
                        time.sleep(0.05)
                        rts[("engine", "steady")] = proxy.take() - rts[("engine", "first")]
                    except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                        notes.append("%s engine round-trip run failed (%s): %s" % (protocol, what, e))
                for key, ts in times.items():
                    results[(protocol, n, key[1], key[0])] = (statistics.median(ts), rts.get(key),
                                                              fetched.get(key))
        finally:
            proxy.stop = True
    return results


def delayed_rows(args, exe, ports, notes):
    results = {}
    for protocol in ("pop3", "imap"):
        counter = ServerSideCounter(("127.0.0.1", ports[protocol]))
        delay = DelayProxy(("127.0.0.1", counter.port), args.delay_ms / 1000.0)
        via = Target("127.0.0.1", delay.port)
        settle = 0.2 + 2 * args.delay_ms / 1000.0   # the last pieces pass the proxies
        try:
            for n in args.delayed_sizes:
                user = BENCH_USER_FOR_SIZE[n]
                pw = "pw-" + user
                what = "%d messages, delayed" % n
                times, fetched, rts = {}, {}, {}
                for run in range(args.delayed_runs):
                    # One client at a time, so each connection's count is its own.
                    for (proto, name), make in CLIENTS.items():
                        if proto != protocol:
                            continue
                        client = make()
                        counter.take_connections()
                        try:
                            for phase in ("first", "steady"):
                                t, k = client.check(via, user, pw)
                                times.setdefault((name, phase), []).append(t)
                                fetched[(name, phase)] = k
                        except FAILURES as e:
                            notes.append("%s %s failed (%s): %r" % (protocol, name, what, e))
                            continue
                        time.sleep(settle)
                        counts = counter.take_connections()
                        if len(counts) == 2:
                            rts[(name, "first")], rts[(name, "steady")] = counts
                    if exe:
                        try:
                            counter.take_connections()
                            t1, t2 = engine_checks(exe, via, user, pw, protocol=protocol)
                            times.setdefault(("engine", "first"), []).append(t1)
                            times.setdefault(("engine", "steady"), []).append(t2)
                            time.sleep(settle)
                            counts = counter.take_connections()
                            if len(counts) == 2:
                                rts[("engine", "first")], rts[("engine", "steady")] = counts
                        except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                            notes.append("%s engine failed (%s): %s" % (protocol, what, e))
                for key, ts in times.items():
                    results[(protocol, n, key[1], key[0])] = (statistics.median(ts), rts.get(key),
                                                              fetched.get(key))
        finally:
            counter.stop = delay.stop = True
    return results


def print_rows(title, sizes, results):
    print(title)
    print("%-5s %-5s %-6s %8s %8s %8s %8s %5s %5s %5s %5s %6s %6s %5s" % (
        "proto", "msgs", "check", "floor", "pipefl", "lib", "engine", "rt fl", "rt pf", "rt lb", "rt en",
        "en/fl", "rt/fl", "fetch"))
    for protocol in ("pop3", "imap"):
        for n in sizes:
            for phase in ("first", "steady"):
                row = {c: results.get((protocol, n, phase, c)) for c in COLUMNS}

                def ms(r):
                    return "%8.1f" % (r[0] * 1000) if r else "%8s" % "-"

                def rt(r):
                    return "%5s" % (r[1] if r and r[1] is not None else "-")

                e, f = row["engine"], row["floor"]
                en_fl = "%6.2f" % (e[0] / f[0]) if e and f else "%6s" % "-"
                rt_fl = "%6.2f" % (e[1] / f[1]) if e and f and e[1] is not None and f[1] else "%6s" % "-"
                k = f[2] if f and f[2] is not None else "-"
                print("%-5s %-5d %-6s %s %s %s %s %s %s %s %s %s %s %5s" % (
                    protocol, n, phase, ms(f), ms(row["pipefl"]), ms(row["lib"]), ms(e), rt(f),
                    rt(row["pipefl"]), rt(row["lib"]), rt(e), en_fl, rt_fl, k))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default=os.path.join(REPO, "build", "win", "tests", "win", "quorvel_check.exe"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--sizes", default="0,100,5000")
    ap.add_argument("--delay-ms", type=int, default=25, help="one-way delay of the delayed rows; 0 for none")
    ap.add_argument("--delayed-sizes", default="0,100")
    ap.add_argument("--delayed-runs", type=int, default=3)
    ap.add_argument("--keep", action="store_true", help="keep the Dovecot directory")
    args = ap.parse_args()

    def sizes(text):
        out = [int(x) for x in text.split(",") if x]
        for n in out:
            if n not in BENCH_USER_FOR_SIZE:
                sys.exit("sizes must be among %s" % sorted(BENCH_USER_FOR_SIZE))
        return out

    args.sizes = sizes(args.sizes)
    args.delayed_sizes = sizes(args.delayed_sizes) if args.delay_ms > 0 else []
    isolate(__file__)

    notes = []
    exe = args.engine if os.path.isfile(args.engine) and os.access(WINE, os.X_OK) else None
    if not exe:
        notes.append("engine: skipped, %s or %s missing" % (args.engine, WINE))
    d = tempfile.mkdtemp(prefix="quorvel-bench-imap-", dir="/tmp")
    os.chmod(d, 0o755)   # Dovecot's unprivileged processes reach their files below it
    wine_started = False
    direct = delayed = {}
    try:
        if exe:
            start_wine(d)
            wine_started = True
        out = subprocess.run([sys.executable, DOVECOT, "start", "--dir", os.path.join(d, "dovecot"),
                              "--address", "127.0.0.1", "--port", "0", "--imap", "127.0.0.1:0", "--bench-mail"],
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit("dovecot start failed: " + out.stderr)
        pop3_port = int(out.stdout.split()[1])
        with open(os.path.join(d, "dovecot", "dovecot.env")) as f:
            imap_port = int(re.search(r"QUORVEL_DOVECOT_IMAP='[\d.]+:(\d+)'", f.read()).group(1))
        ports = {"pop3": pop3_port, "imap": imap_port}
        if args.sizes:
            direct = direct_rows(args, exe, ports, notes)
        if args.delayed_sizes:
            delayed = delayed_rows(args, exe, ports, notes)
    finally:
        subprocess.run([sys.executable, DOVECOT, "stop", "--dir", os.path.join(d, "dovecot")])
        if wine_started:
            subprocess.call(["wineserver", "-k"], env=wine_env())
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)

    legend = ("times in ms; rt = round trips (greeting not counted); fetch = headers the floor fetched;"
              " first = newest %d of the unread" % FIRST_CHECK_LIMIT)
    if args.sizes:
        print_rows("direct to Dovecot, 3-12 KB headers, median of %d runs; %s" % (args.runs, legend),
                   args.sizes, direct)
    if args.delayed_sizes:
        print()
        print_rows("%d ms each way (%d ms round trip) through the bench's delaying proxy, median of %d runs;"
                   " rt counted at the server's side" % (args.delay_ms, 2 * args.delay_ms, args.delayed_runs),
                   args.delayed_sizes, delayed)
    print("floor: lock-step (POP3 asks CAPA on its first check, as the engine does); pipefl: pipelined"
          " (IMAP: LOGIN+EXAMINE+SEARCH, then FETCH+LOGOUT); lib: poplib or imaplib")
    for note in notes:
        print("note: " + note)
    return 0


if __name__ == "__main__":
    sys.exit(main())
