#!/usr/bin/python3
"""Time one account check against a private Dovecot, three clients side by side.

  bench_engine.py [--engine build/win/tests/win/quorvel_check.exe] [--runs 7] [--sizes 0,100,5000]
                  [--tls-sizes 0,100] [--direct-mail realistic|short] [--no-direct]
                  [--delay-ms 25] [--delayed-sizes 0,100,5000] [--delayed-runs 3]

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

Delayed rows (--delay-ms, 25 by default; --delayed-sizes, --delayed-runs):
each client goes through a delaying proxy of the bench's own (the kernel
here has no netem) that holds every piece for the delay in each direction,
then through a counting proxy beside Dovecot, so round trips are counted at
the server's side, per connection. Mailboxes with 3-12 KB headers
(dovecot.py --bench-mail). Clients: the lock-step floor and the pipelined
floor (USER+PASS+UIDL in one write, then every TOP in one write), both
asking CAPA on their first check as the engine does; poplib; the engine.
Plain rows come twice: as Dovecot offers PIPELINING, and with the PIPELINING
line taken out of its CAPA reply by the proxy (a server without it). The
connect itself is not delayed (the proxy accepts at once), for every client
alike.

Encrypted rows (--tls-sizes) do the same over TLS on port 995 and over STLS
on port 110, with a test CA from tests/servers/make_certs.sh that the engine
trusts in the bench's Wine prefix only; the engine names the server
"localhost", the name the certificate carries. The Python clients are pinned
to TLS 1.2, which is what SChannel under Wine 8 negotiates. The wine floor has
no TLS. en/pf is the engine over the plain floor of the same size and check,
+tls the engine's time over its own plain time; the handshake line times
connect, handshake and greeting alone in Python.

The bench runs itself in a network namespace of its own (unshare --net), so
ports 110 and 995 of 127.0.0.1 are its own. It uses $WINEPREFIX (a fresh
prefix in its temporary directory when unset), whose wineserver it starts
inside that namespace -- Wine opens sockets in the wineserver -- and ends.
"""

import argparse
import os
import poplib
import queue
import re
import select
import shutil
import signal
import socket
import ssl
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
# 3-12 KB headers, as real mail has them (dovecot.py --bench-mail).
BENCH_USER_FOR_SIZE = {0: "empty", 100: "real100", 5000: "real5000"}
FIRST_CHECK_LIMIT = 100
MAKE_CERTS = os.path.join(REPO, "tests", "servers", "make_certs.sh")
WINE_ENV = os.path.join(HERE, "wine-env.sh")   # the one Wine set-up of the scripts


def wine_loader():
    out = subprocess.run(["bash", "-c", '. "$1"; printf %s "$QUORVEL_WINE"', "wine-env", WINE_ENV],
                         capture_output=True, text=True, check=True)
    return out.stdout


WINE = wine_loader()
TLS_NAME = "localhost"         # in the test certificate, and resolves to 127.0.0.1
TLS_ADDRESS = "127.0.0.1"
SECURITIES = ("none", "tls", "starttls")
CLIENT_TIMEOUT = 60


def select_new(ids, seen):
    """ids: list of (number, uid) in server order. First check takes the newest
    FIRST_CHECK_LIMIT; later checks take every id not seen before."""
    if not seen:
        return ids[-FIRST_CHECK_LIMIT:]
    return [x for x in ids if x[1] not in seen]


# ---------------------------------------------------------------- clients

class Target:
    """Where a client connects: address, port, and "none", "tls" or "starttls"."""

    def __init__(self, host, port, security="none", context=None):
        self.host, self.port, self.security, self.context = host, port, security, context


def tls_context(ca_pem):
    context = ssl.create_default_context(cafile=ca_pem)
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    return context


class FloorClient:
    """The least a client can wait for. pipelined: USER, PASS and UIDL in one
    write, then every TOP in one write. capa: CAPA on the first check of a
    run, as the engine asks it (in lock-step, before anything else)."""

    def __init__(self, pipelined=False, capa=False):
        self.seen = set()
        self.pipelined = pipelined
        self.capa = capa
        self.asked = False

    def check(self, target, user, password):
        t0 = time.perf_counter()
        # A stalled exchange ends as an error instead of holding the bench.
        s = socket.create_connection((target.host, target.port), timeout=CLIENT_TIMEOUT)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if target.security == "tls":
            s = target.context.wrap_socket(s, server_hostname=TLS_NAME)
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
            if cmd:
                s.sendall(cmd)
            r = until(b"\r\n")
            if not r.startswith(b"+OK"):
                raise RuntimeError("%r -> %r" % (cmd, r))
            return r

        def multi(cmd):
            if cmd:
                s.sendall(cmd)
            r = until(b"\r\n", consume=False)
            if not r.startswith(b"+OK"):
                raise RuntimeError("%r -> %r" % (cmd, r))
            # Searched from the status line on, so an empty body ("+OK\r\n.\r\n") ends too.
            return until(b"\r\n.\r\n")[len(r):]

        try:
            until(b"\r\n")
            if target.security == "starttls":
                one(b"STLS\r\n")
                s = target.context.wrap_socket(s, server_hostname=TLS_NAME)
            if self.capa and not self.asked:
                multi(b"CAPA\r\n")
                self.asked = True
            if self.pipelined:
                s.sendall(b"USER %s\r\nPASS %s\r\nUIDL\r\n" % (user.encode(), password.encode()))
                one(None)
                one(None)
                listing = multi(None)
            else:
                one(b"USER %s\r\n" % user.encode())
                one(b"PASS %s\r\n" % password.encode())
                listing = multi(b"UIDL\r\n")
            ids = []
            for line in listing.split(b"\r\n"):
                num, _, uid = line.partition(b" ")
                if uid:
                    ids.append((int(num), uid))
            todo = select_new(ids, self.seen)
            if self.pipelined:
                if todo:
                    s.sendall(b"".join(b"TOP %d 1\r\n" % num for num, _ in todo))
                for _ in todo:
                    multi(None)
            else:
                for num, uid in todo:
                    multi(b"TOP %d 1\r\n" % num)
            self.seen.update(u for _, u in ids)
        finally:
            s.close()
        return time.perf_counter() - t0, len(todo)


class PoplibClient:
    def __init__(self):
        self.seen = set()

    def check(self, target, user, password):
        t0 = time.perf_counter()
        if target.security == "tls":
            p = poplib.POP3_SSL(target.host, target.port, context=target.context, timeout=CLIENT_TIMEOUT)
        else:
            p = poplib.POP3(target.host, target.port, timeout=CLIENT_TIMEOUT)
        try:
            if target.security == "starttls":
                p.stls(context=target.context)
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


def wine_env(**extra):
    return dict(os.environ, WINEDEBUG=os.environ.get("WINEDEBUG", "-all"), **extra)


def engine_checks(exe, target, user, password, checks=2, protocol="pop3"):
    env = wine_env(QUORVEL_CHECK_PASSWORD=password)
    cmd = [WINE, exe, "--server", target.host, "--user", user, "--checks", str(checks)]
    if protocol != "pop3":
        cmd += ["--protocol", protocol]
    # The floor client knows plain POP3 only, and no --security.
    if target.security == "tls":
        cmd += ["--security", "tls", "--tls-port", str(target.port)]
    else:
        cmd += ["--port", str(target.port)]
        if target.security == "starttls":
            cmd += ["--security", "starttls"]
    r = subprocess.run(cmd, env=env, capture_output=True, timeout=300)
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

    def begin_connection(self):
        """What note_round_trip is given for each round trip of a new
        connection; called with the lock held."""
        return None

    def note_round_trip(self, connection):
        self.round_trips += 1

    def pump(self, c):
        with self.lock:
            connection = self.begin_connection()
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
                            self.note_round_trip(connection)
                        pending = False
                    c.sendall(d)
        except OSError:
            pass
        finally:
            c.close()
            s.close()


class DelayProxy:
    """Forwards 127.0.0.1:<port> to target and holds every piece for delay
    seconds in each direction, bytes in order: a long link without netem.
    strip_pipelining takes the PIPELINING line out of the server's CAPA
    reply (plain POP3 only), so the same server plays one without it."""

    def __init__(self, target, delay, strip_pipelining=False, listen=("127.0.0.1", 0)):
        self.target, self.delay, self.strip = target, delay, strip_pipelining
        self.ls = socket.socket()
        self.ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.ls.bind(listen)
        self.ls.listen(16)
        self.port = self.ls.getsockname()[1]
        self.stop = False
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while not self.stop:
            r, _, _ = select.select([self.ls], [], [], 0.2)
            if r:
                c, _ = self.ls.accept()
                s = socket.create_connection(self.target)
                for x in (c, s):
                    x.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.direction(c, s, False)
                self.direction(s, c, self.strip)

    def direction(self, src, dst, strip):
        pieces = queue.Queue()

        def reader():
            try:
                while True:
                    d = src.recv(262144)
                    if not d:
                        break
                    if strip:
                        d = d.replace(b"\r\nPIPELINING\r\n", b"\r\n")
                    pieces.put((time.monotonic() + self.delay, d))
            except OSError:
                pass
            pieces.put((time.monotonic() + self.delay, None))

        def writer():
            try:
                while True:
                    due, d = pieces.get()
                    wait = due - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                    if d is None:
                        break
                    dst.sendall(d)
            except OSError:
                pass
            for x in (dst, src):
                try:
                    x.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        threading.Thread(target=reader, daemon=True).start()
        threading.Thread(target=writer, daemon=True).start()


class ServerSideCounter(CountingProxy):
    """A CountingProxy next to the server that keeps one count per
    connection, in the order the connections came."""

    def __init__(self, target):
        self.connections = []
        CountingProxy.__init__(self, target)

    def take_connections(self):
        with self.lock:
            out, self.connections = self.connections, []
        return [c[0] for c in out]

    def begin_connection(self):
        count = [0]
        self.connections.append(count)
        return count

    def note_round_trip(self, connection):
        connection[0] += 1


DELAYED_CLIENTS = ("lockfloor", "pipefloor", "poplib", "engine")


def delayed_rows(args, exe, direct, context, notes):
    """Rows at args.delay_ms one-way delay: client -> DelayProxy ->
    ServerSideCounter -> Dovecot. Times are medians of args.delayed_runs;
    round trips are counted per connection at the server's side."""
    results = {}   # (size, security, offer, phase, client) -> (median s, round trips, tops)
    proxies = []
    plan = []
    for sec in ("none", "tls"):
        if sec == "tls" and not context:
            continue
        for offer in (("pipe", "lock") if sec == "none" else ("pipe",)):
            for n in args.delayed_sizes:
                plan.append((n, sec, offer))
    try:
        for n, sec, offer in plan:
            user = BENCH_USER_FOR_SIZE[n]
            pw = "pw-" + user
            base = direct[sec]
            counter = ServerSideCounter((TLS_ADDRESS if sec != "none" else base.host, base.port))
            delay = DelayProxy(("127.0.0.1", counter.port), args.delay_ms / 1000.0, offer == "lock")
            proxies += [counter, delay]
            via = Target("127.0.0.1" if sec == "none" else TLS_NAME, delay.port, sec, context)
            times = {(c, ph): [] for c in DELAYED_CLIENTS for ph in ("first", "steady")}
            rts = {}
            tops = {}
            for run in range(args.delayed_runs):
                clients = (("lockfloor", lambda: FloorClient(False, True)),
                           ("pipefloor", lambda: FloorClient(True, True)),
                           ("poplib", PoplibClient))
                for name, make in clients:
                    if name == "pipefloor" and offer == "lock":
                        continue
                    cl = make()
                    counter.take_connections()
                    try:
                        for ph in ("first", "steady"):
                            t, k = cl.check(via, user, pw)
                            times[(name, ph)].append(t)
                            tops[(name, ph)] = k
                    except (OSError, RuntimeError, poplib.error_proto) as e:
                        notes.append("%s failed (%d messages, %s, %s, delayed): %r" % (name, n, sec, offer, e))
                        continue
                    time.sleep(0.2 + 2 * args.delay_ms / 1000.0)   # the last pieces pass the proxies
                    counts = counter.take_connections()
                    if len(counts) == 2:
                        rts[(name, "first")], rts[(name, "steady")] = counts
                if exe:
                    try:
                        counter.take_connections()
                        t1, t2 = engine_checks(exe, via, user, pw)
                        times[("engine", "first")].append(t1)
                        times[("engine", "steady")].append(t2)
                        time.sleep(0.2 + 2 * args.delay_ms / 1000.0)
                        counts = counter.take_connections()
                        if len(counts) == 2:
                            rts[("engine", "first")], rts[("engine", "steady")] = counts
                    except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                        notes.append("engine failed (%d messages, %s, %s, delayed): %s" % (n, sec, offer, e))
                        exe = None
            for key, ts in times.items():
                if ts:
                    results[(n, sec, offer) + key[::-1]] = (statistics.median(ts), rts.get(key), tops.get(key))
    finally:
        for proxy in proxies:
            proxy.stop = True
    return plan, results


def print_delayed(args, plan, results):
    print()
    print("%d ms each way (%d ms round trip) through the bench's delaying proxy; median of %d runs; times in ms;"
          % (args.delay_ms, 2 * args.delay_ms, args.delayed_runs))
    print("rt = round trips counted at the server's side (greeting not counted); offer: whether CAPA lists PIPELINING;")
    print("floor = the pipelined floor where PIPELINING is offered, else the lock-step floor; both floors ask CAPA"
          " on their first check as the engine does")
    print("%-5s %-5s %-5s %-6s %8s %8s %8s %8s %5s %5s %5s %5s %6s %6s %6s" % (
        "msgs", "sec", "offer", "check", "lockfl", "pipefl", "poplib", "engine", "rt lf", "rt pf", "rt py",
        "rt en", "en/fl", "rt/fl", "tops"))
    for n, sec, offer in plan:
        for ph in ("first", "steady"):
            row = {c: results.get((n, sec, offer, ph, c)) for c in DELAYED_CLIENTS}
            floor = row["pipefloor"] if offer == "pipe" else row["lockfloor"]

            def ms(r):
                return "%8.1f" % (r[0] * 1000) if r else "%8s" % "-"

            def rt(r):
                return "%5s" % (r[1] if r and r[1] is not None else "-")

            e = row["engine"]
            en_fl = "%6.2f" % (e[0] / floor[0]) if e and floor else "%6s" % "-"
            rt_fl = ("%6.2f" % (e[1] / floor[1]) if e and floor and e[1] is not None and floor[1]
                     else "%6s" % "-")
            k = e[2] if e and e[2] is not None else (floor[2] if floor else "-")
            print("%-5d %-5s %-5s %-6s %s %s %s %s %s %s %s %s %s %s %6s" % (
                n, {"none": "plain", "tls": "tls"}[sec], offer, ph, ms(row["lockfloor"]), ms(row["pipefloor"]),
                ms(row["poplib"]), ms(e), rt(row["lockfloor"]), rt(row["pipefloor"]), rt(row["poplib"]), rt(e),
                en_fl, rt_fl, k))


class SilentServer:
    """Accepts on address:port and never answers."""

    def __init__(self, address, port):
        self.ls = socket.socket()
        self.ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.ls.bind((address, port))
        self.ls.listen(4)
        self.held = []
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            c, _ = self.ls.accept()
            self.held.append(c)


def window_gaps(args, d, program, probe, dovecot_target, notes):
    """The whole program under Wine, its window thread probed from outside
    while it checks: a first check of 5000 messages at the delayed rows'
    delay, and a check that waits on a silent server. Port 110 of addresses
    of the bench's own namespace, as the program knows no other port."""
    xvfb = start_desktop(d)
    counter = ServerSideCounter(dovecot_target)
    delay = DelayProxy(("127.0.0.1", counter.port), args.delay_ms / 1000.0, listen=("127.0.0.2", 110))
    silent = SilentServer("127.0.0.3", 110)
    rows = []
    try:
        for what, server, user, seconds in (
                ("first check, 5000 messages, %d ms round trip" % (2 * args.delay_ms), "127.0.0.2", "real5000", 8),
                ("a check waiting on a silent server", "127.0.0.3", "silent", 8)):
            env = wine_env(QUORVEL_CHECK_PASSWORD="pw-" + user)
            subprocess.run([WINE, probe, "--setup", server, user], env=env, check=True, capture_output=True,
                           timeout=60)
            counter.take_connections()
            started = subprocess.Popen([WINE, program], env=wine_env(), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            r = subprocess.run([WINE, probe, "--probe", str(seconds)], env=wine_env(), capture_output=True,
                               text=True, timeout=seconds + 60)
            checks = len(counter.take_connections()) if server == "127.0.0.2" else len(silent.held)
            closing = time.perf_counter()
            subprocess.run([WINE, probe, "--close"], env=wine_env(), capture_output=True, timeout=60)
            try:
                code = started.wait(timeout=60)
            except subprocess.TimeoutExpired:
                started.kill()
                code = "killed"
            ended_ms = (time.perf_counter() - closing) * 1000
            rows.append((what, r.stdout.strip() or r.stderr.strip()[-200:], checks, code, ended_ms))
    finally:
        counter.stop = delay.stop = True
        os.kill(xvfb, signal.SIGTERM)
    return rows


def start_desktop(d):
    """An X display and Wine's desktop with its task bar, for the program's
    windows and icon, through the scripts' one Wine set-up; the Xvfb pid,
    for the end."""
    subprocess.run([WINE_ENV, "wine_display", d], env=wine_env(), check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(d, "display")) as f:
        os.environ["DISPLAY"] = ":" + f.read().strip()
    subprocess.run([WINE_ENV, "wine_desktop", "shell"], env=wine_env(), check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(d, "xvfb.pid")) as f:
        return int(f.read().strip())


# ---------------------------------------------------------------- main

def isolate(script=__file__):
    """Re-runs the bench (this script, or the one named) in a network
    namespace with only loopback."""
    if os.environ.get("QUORVEL_BENCH_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    env = dict(os.environ, QUORVEL_BENCH_NETNS="1")
    os.execvpe("unshare", ["unshare", "--net", "--", sys.executable, os.path.abspath(script)] + sys.argv[1:],
               env)


def start_wine(d):
    """Our own wineserver, started in this namespace: Wine's sockets live in it."""
    prefix = os.environ.get("WINEPREFIX", os.path.join(d, "wineprefix"))
    out = subprocess.run([WINE_ENV, "wine_print_env", prefix], capture_output=True, text=True, check=True)
    for line in out.stdout.splitlines():
        name, _, value = line.partition("=")
        os.environ[name] = value
    # The server must be this namespace's own; wine_boot boots detached, so the
    # service processes keep no captured client's pipes open.
    if subprocess.call([WINE_ENV, "wine_boot"], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL) != 0:
        sys.exit("no wineserver of the bench's own for %s (one outside the bench's network namespace?); "
                 "use another WINEPREFIX" % os.environ["WINEPREFIX"])


def handshake_times(plain, tls, stls, runs):
    """Median connect + greeting, plain and with the TLS handshake, in Python."""
    def once(target):
        t0 = time.perf_counter()
        s = socket.create_connection((target.host, target.port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            if target.security == "tls":
                s = target.context.wrap_socket(s, server_hostname=TLS_NAME)
            f = s.makefile("rb")
            f.readline()
            if target.security == "starttls":
                s.sendall(b"STLS\r\n")
                f.readline()
                s = target.context.wrap_socket(s, server_hostname=TLS_NAME)
                s.do_handshake()
            return time.perf_counter() - t0
        finally:
            s.close()
    return {t.security: statistics.median(once(t) for _ in range(max(runs, 5) * 4)) for t in (plain, tls, stls)}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default=os.path.join(REPO, "build", "win", "tests", "win", "quorvel_check.exe"))
    ap.add_argument("--wine-floor", default=os.path.join(REPO, "build", "win", "tests", "win", "floor_client.exe"),
                    help="the lock-step floor client built for Windows, run under Wine like the engine")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--sizes", default="0,100,5000")
    ap.add_argument("--tls-sizes", default="0,100", help="sizes also measured over TLS and STLS; empty for none")
    ap.add_argument("--keep", action="store_true", help="keep the Dovecot directory")
    ap.add_argument("--direct-mail", choices=("realistic", "short"), default="realistic",
                    help="headers of the direct rows' mailboxes: 3-12 KB, or the old 300 bytes")
    ap.add_argument("--no-direct", action="store_true", help="only the delayed rows")
    ap.add_argument("--delay-ms", type=int, default=25, help="one-way delay of the delayed rows; 0 for none")
    ap.add_argument("--delayed-sizes", default="0,100,5000")
    ap.add_argument("--delayed-runs", type=int, default=3)
    ap.add_argument("--no-window-gap", action="store_true",
                    help="skip the probe of the whole program's window thread")
    ap.add_argument("--program", default=os.path.join(REPO, "build", "win", "quorvel.exe"))
    ap.add_argument("--gap-probe", default=os.path.join(REPO, "build", "win", "tests", "win", "quorvel_gap_probe.exe"))
    args = ap.parse_args()
    args.delayed_sizes = [int(x) for x in args.delayed_sizes.split(",") if x] if args.delay_ms > 0 else []
    if args.no_direct:
        args.sizes = ""
        args.tls_sizes = ""
    sizes = [int(x) for x in args.sizes.split(",") if x]
    tls_sizes = [int(x) for x in args.tls_sizes.split(",") if x]
    for n in sizes + tls_sizes + args.delayed_sizes:
        if n not in USER_FOR_SIZE:
            sys.exit("sizes must be among %s" % sorted(USER_FOR_SIZE))
    user_for_size = BENCH_USER_FOR_SIZE if args.direct_mail == "realistic" else USER_FOR_SIZE
    isolate()

    notes = []
    use_engine = os.path.isfile(args.engine)
    if not use_engine:
        notes.append("engine: skipped, %s not found" % args.engine)
    elif not os.access(WINE, os.X_OK):
        use_engine = False
        notes.append("engine: skipped, %s missing" % WINE)

    use_wine_floor = use_engine and os.path.isfile(args.wine_floor)

    d = tempfile.mkdtemp(prefix="quorvel-bench-", dir="/tmp")
    os.chmod(d, 0o755)   # Dovecot's unprivileged processes reach their files below it
    certs = os.path.join(d, "certs")
    dovecot = [sys.executable, DOVECOT, "start", "--dir", os.path.join(d, "dovecot"), "--address", "127.0.0.1",
               "--port", "0", "--bench-mail"]
    if tls_sizes or args.delayed_sizes:
        subprocess.run([MAKE_CERTS, certs], check=True, stdout=subprocess.DEVNULL)
        dovecot += ["--tls", "%s=%s" % (TLS_ADDRESS, os.path.join(certs, "good"))]
    wine_started = False
    proxies = []
    plan = []
    handshake = {}
    results = {}   # (size, phase, client, security) -> (median s, round trips, tops)
    try:
        if use_engine:
            start_wine(d)
            wine_started = True
            if tls_sizes or args.delayed_sizes:
                r = subprocess.run([WINE, args.engine, "--trust-ca", os.path.join(certs, "ca.der")],
                                   env=wine_env(), capture_output=True, text=True)
                if r.returncode != 0:
                    sys.exit("trusting the test CA failed: " + r.stderr)
        out = subprocess.run(dovecot, capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit("dovecot start failed: " + out.stderr)
        host, port = out.stdout.split()
        context = tls_context(os.path.join(certs, "ca.pem")) if tls_sizes or args.delayed_sizes else None
        direct = {"none": Target(host, int(port)),
                  "tls": Target(TLS_NAME, 995, "tls", context),
                  "starttls": Target(TLS_NAME, 110, "starttls", context)}
        counted = {}
        for sec, t in direct.items():
            proxy = CountingProxy((TLS_ADDRESS if sec != "none" else t.host, t.port))
            proxies.append(proxy)
            counted[sec] = (proxy, Target("127.0.0.1" if sec == "none" else TLS_NAME, proxy.port, sec, context))
        if tls_sizes:
            handshake = handshake_times(direct["none"], direct["tls"], direct["starttls"], args.runs)

        plan = [(n, "none") for n in sizes] + [(n, sec) for n in tls_sizes for sec in ("tls", "starttls")]
        for n, sec in plan:
            user = user_for_size[n]
            pw = "pw-" + user
            target = direct[sec]
            clients = ("floor", "poplib", "engine", "winefloor")
            times = {(c, ph): [] for c in clients for ph in ("first", "steady")}
            tops = {}
            run_wine_floor = use_wine_floor and sec == "none"
            for run in range(args.runs):
                # Interleave clients so slow drift hits all of them alike.
                for name, cls in (("floor", FloorClient), ("poplib", PoplibClient)):
                    cl = cls()
                    for ph in ("first", "steady"):
                        t, k = cl.check(target, user, pw)
                        times[(name, ph)].append(t)
                        tops[(name, ph)] = k
                if use_engine:
                    try:
                        t1, t2 = engine_checks(args.engine, target, user, pw)
                        times[("engine", "first")].append(t1)
                        times[("engine", "steady")].append(t2)
                    except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                        notes.append("engine failed (%d messages, %s): %s" % (n, sec, e))
                        use_engine = False
                if run_wine_floor:
                    try:
                        t1, t2 = engine_checks(args.wine_floor, target, user, pw)
                        times[("winefloor", "first")].append(t1)
                        times[("winefloor", "steady")].append(t2)
                    except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                        notes.append("wine floor failed (%d messages): %s" % (n, e))
                        use_wine_floor = run_wine_floor = False
            proxy, via = counted[sec]
            rts = {}
            for name, cls in (("floor", FloorClient), ("poplib", PoplibClient)):
                cl = cls()
                for ph in ("first", "steady"):
                    proxy.take()
                    cl.check(via, user, pw)
                    time.sleep(0.05)    # let the pump finish the last reply
                    rts[(name, ph)] = proxy.take()
            if use_engine:
                try:
                    proxy.take()
                    engine_checks(args.engine, via, user, pw, checks=1)
                    time.sleep(0.05)
                    rts[("engine", "first")] = proxy.take()
                    # Steady-state count: two checks minus the first one.
                    engine_checks(args.engine, via, user, pw, checks=2)
                    time.sleep(0.05)
                    rts[("engine", "steady")] = proxy.take() - rts[("engine", "first")]
                except (RuntimeError, subprocess.TimeoutExpired, OSError) as e:
                    notes.append("engine round-trip run failed (%d messages, %s): %s" % (n, sec, e))
            for key, ts in times.items():
                if ts:
                    results[(n,) + key[::-1] + (sec,)] = (statistics.median(ts), rts.get(key), tops.get(key))
        if args.delayed_sizes:
            delayed_plan, delayed = delayed_rows(args, args.engine if use_engine else None, direct, context, notes)
        gaps = []
        if not args.no_window_gap and use_engine and os.path.isfile(args.program) and os.path.isfile(args.gap_probe):
            gaps = window_gaps(args, d, args.program, args.gap_probe, (direct["none"].host, direct["none"].port),
                               notes)
    finally:
        for proxy in proxies:
            proxy.stop = True
        subprocess.run([sys.executable, DOVECOT, "stop", "--dir", os.path.join(d, "dovecot")])
        if wine_started:
            subprocess.call(["wineserver", "-k"], env=wine_env())
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)

    if plan:
        print_direct(args, plan, results, tls_sizes, handshake)
    if args.delayed_sizes:
        print_delayed(args, delayed_plan, delayed)
    if gaps:
        print()
        print("the whole program's window thread, probed with SendMessageTimeout(WM_NULL) every 5 ms from another"
              " process; checks = connections the server saw during the probe")
        print("(close: from the close request, a Wine process of its own, to the program's end)")
        for what, result, checks, code, ended_ms in gaps:
            print("%-48s %s checks=%s exit=%s close_ms=%.0f" % (what, result, checks, code, ended_ms))
    for note in notes:
        print("note: " + note)
    return 0


def print_direct(args, plan, results, tls_sizes, handshake):
    def ms(key):
        r = results.get(key)
        return "%8.2f" % (r[0] * 1000) if r else "%8s" % "-"

    def rt(key):
        r = results.get(key)
        return "%6s" % (r[1] if r and r[1] is not None else "-")

    def ratio(key, base):
        a, b = results.get(key), results.get(base)
        return "%6.2f" % (a[0] / b[0]) if a and b else "%6s" % "-"

    def extra(key, base):
        a, b = results.get(key), results.get(base)
        return "%7.2f" % ((a[0] - b[0]) * 1000) if a and b and key != base else "%7s" % "-"

    print("direct to Dovecot, %s headers" % ("3-12 KB" if args.direct_mail == "realistic" else "300-byte"))
    print("median of %d runs; times in ms; rt = round trips counted at the proxy" % args.runs)
    print("%-5s %-5s %-6s %8s %8s %8s %8s %6s %6s %6s %6s %6s %6s %6s %7s" % (
        "msgs", "sec", "check", "floor", "poplib", "engine", "wfloor", "rt fl", "rt py", "rt en", "py/fl", "en/fl",
        "en/wf", "en/pf", "+tls"))
    for n, sec in plan:
        for ph in ("first", "steady"):
            f, p, e, w = ((n, ph, c, sec) for c in ("floor", "poplib", "engine", "winefloor"))
            pf, pe = (n, ph, "floor", "none"), (n, ph, "engine", "none")
            print("%-5d %-5s %-6s %s %s %s %s %s %s %s %s %s %s %s %s" % (
                n, {"none": "plain", "tls": "tls", "starttls": "stls"}[sec], ph, ms(f), ms(p), ms(e), ms(w),
                rt(f), rt(p), rt(e), ratio(p, f), ratio(e, f), ratio(e, w), ratio(e, pf), extra(e, pe)))
    print("wfloor: the floor client built for Windows and timed inside its process under Wine, as the engine is")
    if tls_sizes:
        print("floor/poplib in tls and stls rows: Python over TLS 1.2 with the test CA; en/pf: engine over the plain"
              " floor; +tls: engine minus its plain time (ms)")
        print("connect+greeting in Python, median: plain %.2f ms, tls %.2f ms, stls %.2f ms "
              "(handshake about %.2f / %.2f ms)" % tuple(
                  [handshake[k] * 1000 for k in SECURITIES] +
                  [(handshake[k] - handshake["none"]) * 1000 for k in ("tls", "starttls")]))


if __name__ == "__main__":
    sys.exit(main())
