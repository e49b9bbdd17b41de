#!/usr/bin/python3
"""Time one account check against a private Dovecot, three clients side by side.

  bench_engine.py [--engine build/win/tests/win/quorvel_check.exe] [--runs 7] [--sizes 0,100,5000]

Clients, each doing USER, PASS, UIDL, then TOP n 1 for every id it has not
seen (first check: at most the last 100 listed; steady state: none), then
closing without QUIT:
  floor   raw socket, lock-step, waits only for each reply's end
  poplib  Python's poplib
  engine  quorvel_check.exe under wine64 (timed inside the exe)

Times are medians of --runs runs; every run starts with fresh client state, so
each "first" is a genuine first check and "steady" is the second check of the
same state. Timed runs go straight to Dovecot; round trips are counted in one
extra run per client through a counting proxy on 127.0.0.1 (one round trip =
a burst of client data answered by server data; the greeting is not counted),
so the proxy's own delay never enters the times.
"""

import argparse
import os
import poplib
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
DOVECOT = os.path.join(REPO, "tests", "servers", "dovecot.py")
USER_FOR_SIZE = {0: "empty", 100: "hundred", 5000: "big"}
FIRST_CHECK_LIMIT = 100
WINE = "/usr/lib/wine/wine64"


def select_new(ids, seen):
    """ids: list of (number, uid) in server order. First check takes the newest
    FIRST_CHECK_LIMIT; later checks take every id not seen before."""
    if not seen:
        return ids[-FIRST_CHECK_LIMIT:]
    return [x for x in ids if x[1] not in seen]


# ---------------------------------------------------------------- clients

class FloorClient:
    def __init__(self):
        self.seen = set()

    def check(self, host, port, user, password):
        t0 = time.perf_counter()
        s = socket.create_connection((host, port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buf = bytearray()

        def until(end, consume=True):
            # The reply up to and including `end`; what follows stays in buf.
            start = 0
            while True:
                i = buf.find(end, start)
                if i >= 0:
                    out = bytes(buf[:i + len(end)])
                    if consume:
                        del buf[:i + len(end)]
                    return out
                start = max(0, len(buf) - len(end) + 1)
                d = s.recv(262144)
                if not d:
                    raise ConnectionError("closed")
                buf.extend(d)

        def one(cmd):
            s.sendall(cmd)
            r = until(b"\r\n")
            if not r.startswith(b"+OK"):
                raise RuntimeError("%r -> %r" % (cmd, r))
            return r

        def multi(cmd):
            s.sendall(cmd)
            r = until(b"\r\n", consume=False)
            if not r.startswith(b"+OK"):
                raise RuntimeError("%r -> %r" % (cmd, r))
            # Searched from the status line on, so an empty body ("+OK\r\n.\r\n") ends too.
            return until(b"\r\n.\r\n")[len(r):]

        try:
            until(b"\r\n")
            one(b"USER %s\r\n" % user.encode())
            one(b"PASS %s\r\n" % password.encode())
            listing = multi(b"UIDL\r\n")
            ids = []
            for line in listing.split(b"\r\n"):
                num, _, uid = line.partition(b" ")
                if uid:
                    ids.append((int(num), uid))
            todo = select_new(ids, self.seen)
            for num, uid in todo:
                multi(b"TOP %d 1\r\n" % num)
            self.seen.update(u for _, u in ids)
        finally:
            s.close()
        return time.perf_counter() - t0, len(todo)


class PoplibClient:
    def __init__(self):
        self.seen = set()

    def check(self, host, port, user, password):
        t0 = time.perf_counter()
        p = poplib.POP3(host, port)
        try:
            p.user(user)
            p.pass_(password)
            ids = []
            for line in p.uidl()[1]:
                num, _, uid = line.partition(b" ")
                ids.append((int(num), uid))
            todo = select_new(ids, self.seen)
            for num, uid in todo:
                p.top(num, 1)
            self.seen.update(u for _, u in ids)
        finally:
            p.close()      # no QUIT, like the engine
        return time.perf_counter() - t0, len(todo)


def engine_checks(exe, host, port, user, password, checks=2):
    env = dict(os.environ, QUORVEL_CHECK_PASSWORD=password, WINEDEBUG=os.environ.get("WINEDEBUG", "-all"))
    r = subprocess.run([WINE, exe, "--server", host, "--port", str(port), "--user", user,
                        "--checks", str(checks)], env=env, capture_output=True, timeout=300)
    times = {}
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        m = re.match(r"check (\d+) us=(\d+)", line.strip())
        if m:
            times[int(m.group(1))] = int(m.group(2)) / 1e6
    if r.returncode != 0 or len(times) != checks:
        raise RuntimeError("engine exit %d, %d of %d check lines; stderr: %s"
                           % (r.returncode, len(times), checks, r.stderr.decode("utf-8", "replace")[-500:]))
    return [times[i] for i in sorted(times)]


# ---------------------------------------------------------------- proxy

class CountingProxy:
    """Forwards 127.0.0.1:<port> to the server and counts round trips."""

    def __init__(self, target):
        self.target = target
        self.ls = socket.socket()
        self.ls.bind(("127.0.0.1", 0))
        self.ls.listen(16)
        self.port = self.ls.getsockname()[1]
        self.lock = threading.Lock()
        self.round_trips = 0
        self.stop = False
        self.thread = threading.Thread(target=self.accept_loop, daemon=True)
        self.thread.start()

    def take(self):
        with self.lock:
            n, self.round_trips = self.round_trips, 0
        return n

    def accept_loop(self):
        while not self.stop:
            r, _, _ = select.select([self.ls], [], [], 0.2)
            if r:
                c, _ = self.ls.accept()
                threading.Thread(target=self.pump, args=(c,), daemon=True).start()

    def pump(self, c):
        s = socket.create_connection(self.target)
        for x in (c, s):
            x.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        pending = False
        deadline = time.time() + 600
        try:
            while time.time() < deadline:
                r, _, _ = select.select([c, s], [], [], 5)
                if c in r:
                    d = c.recv(262144)
                    if not d:
                        break
                    pending = True
                    s.sendall(d)
                if s in r:
                    d = s.recv(262144)
                    if not d:
                        break
                    if pending:
                        with self.lock:
                            self.round_trips += 1
                        pending = False
                    c.sendall(d)
        except OSError:
            pass
        finally:
            c.close()
            s.close()


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default=os.path.join(REPO, "build", "win", "tests", "win", "quorvel_check.exe"))
    ap.add_argument("--wine-floor", default=os.path.join(REPO, "build", "win", "tests", "win", "floor_client.exe"),
                    help="the lock-step floor client built for Windows, run under Wine like the engine")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--sizes", default="0,100,5000")
    ap.add_argument("--keep", action="store_true", help="keep the Dovecot directory")
    args = ap.parse_args()
    sizes = [int(x) for x in args.sizes.split(",")]
    for n in sizes:
        if n not in USER_FOR_SIZE:
            sys.exit("sizes must be among %s" % sorted(USER_FOR_SIZE))

    notes = []
    use_engine = os.path.isfile(args.engine)
    if not use_engine:
        notes.append("engine: skipped, %s not found" % args.engine)
    elif not os.access(WINE, os.X_OK):
        use_engine = False
        notes.append("engine: skipped, %s missing" % WINE)

    use_wine_floor = use_engine and os.path.isfile(args.wine_floor)

    d = tempfile.mkdtemp(prefix="quorvel-bench-")
    out = subprocess.run([sys.executable, DOVECOT, "start", "--dir", d, "--address", "127.0.0.1", "--port", "0"],
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("dovecot start failed: " + out.stderr)
    host, port = out.stdout.split()
    port = int(port)
    proxy = CountingProxy((host, port))
    results = {}   # (size, phase, client) -> (median s, round trips, tops)
    try:
        for n in sizes:
            user = USER_FOR_SIZE[n]
            pw = "pw-" + user
            times = {(c, ph): [] for c in ("floor", "poplib", "engine", "winefloor") for ph in ("first", "steady")}
            tops = {}
            for run in range(args.runs):
                # Interleave clients so slow drift hits all of them alike.
                for name, cls in (("floor", FloorClient), ("poplib", PoplibClient)):
                    cl = cls()
                    for ph in ("first", "steady"):
                        t, k = cl.check(host, port, user, pw)
                        times[(name, ph)].append(t)
                        tops[(name, ph)] = k
                if use_engine:
                    try:
                        t1, t2 = engine_checks(args.engine, host, port, user, pw)
                        times[("engine", "first")].append(t1)
                        times[("engine", "steady")].append(t2)
                    except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                        notes.append("engine failed (%d messages): %s" % (n, e))
                        use_engine = False
                if use_wine_floor:
                    try:
                        t1, t2 = engine_checks(args.wine_floor, host, port, user, pw)
                        times[("winefloor", "first")].append(t1)
                        times[("winefloor", "steady")].append(t2)
                    except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                        notes.append("wine floor failed (%d messages): %s" % (n, e))
                        use_wine_floor = False
            rts = {}
            for name, cls in (("floor", FloorClient), ("poplib", PoplibClient)):
                cl = cls()
                for ph in ("first", "steady"):
                    proxy.take()
                    cl.check("127.0.0.1", proxy.port, user, pw)
                    time.sleep(0.05)    # let the pump finish the last reply
                    rts[(name, ph)] = proxy.take()
            if use_engine:
                try:
                    proxy.take()
                    engine_checks(args.engine, "127.0.0.1", proxy.port, user, pw, checks=1)
                    time.sleep(0.05)
                    rts[("engine", "first")] = proxy.take()
                    # Steady-state count: two checks minus the first one.
                    engine_checks(args.engine, "127.0.0.1", proxy.port, user, pw, checks=2)
                    time.sleep(0.05)
                    rts[("engine", "steady")] = proxy.take() - rts[("engine", "first")]
                except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                    notes.append("engine round-trip run failed (%d messages): %s" % (n, e))
            for key, ts in times.items():
                if ts:
                    results[(n,) + key[::-1]] = (statistics.median(ts), rts.get(key), tops.get(key))
    finally:
        proxy.stop = True
        subprocess.run([sys.executable, DOVECOT, "stop", "--dir", d])
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)

    def ms(key):
        r = results.get(key)
        return "%8.2f" % (r[0] * 1000) if r else "%8s" % "-"

    def rt(key):
        r = results.get(key)
        return "%6s" % (r[1] if r and r[1] is not None else "-")

    def ratio(key, base):
        a, b = results.get(key), results.get(base)
        return "%6.2f" % (a[0] / b[0]) if a and b else "%6s" % "-"

    print("median of %d runs; times in ms; rt = round trips counted at the proxy" % args.runs)
    print("%-5s %-6s %8s %8s %8s %8s %6s %6s %6s %6s %6s %6s" % (
        "msgs", "check", "floor", "poplib", "engine", "wfloor", "rt fl", "rt py", "rt en", "py/fl", "en/fl", "en/wf"))
    for n in sizes:
        for ph in ("first", "steady"):
            f, p, e, w = (n, ph, "floor"), (n, ph, "poplib"), (n, ph, "engine"), (n, ph, "winefloor")
            print("%-5d %-6s %s %s %s %s %s %s %s %s %s %s" % (n, ph, ms(f), ms(p), ms(e), ms(w), rt(f), rt(p),
                                                             rt(e), ratio(p, f), ratio(e, f), ratio(e, w)))
    print("wfloor: the floor client built for Windows and timed inside its process under Wine, as the engine is")
    for note in notes:
        print("note: " + note)
    return 0


if __name__ == "__main__":
    sys.exit(main())
