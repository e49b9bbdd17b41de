#!/usr/bin/python3
"""When each account's mail is shown in one check cycle of five accounts.

  bench_cycle.py [--probe build/win/tests/win/quorvel_cycle_probe.exe] [--runs 3]

The whole program under Wine (started inside the probe's process as WinMain
starts it, quorvel_cycle_probe), five accounts on port 110 of addresses of
the bench's own network namespace:
  1  127.0.0.2  a server that accepts and never answers (the check's wait
                runs out after the program's 30 s)
  2  127.0.0.3  Dovecot "short" (3 messages), no delay
  3  127.0.0.4  Dovecot "second" (7 messages), 25 ms each way
  4  127.0.0.5  Dovecot "hundred" (100 messages), 50 ms each way
  5  127.0.0.6  Dovecot "real100" (100 messages of 3-12 KB headers), 100 ms
Per account: the seconds from the cycle's start until its first message
item was in the tray menu, the median of --runs runs, each with a fresh
program and fresh settings (a first check), and when the cycle ended.
A benchmark, never a test: nothing here asserts a time.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The delaying proxy, the silent server, the namespace and Wine's set-up.
from bench_engine import DOVECOT, REPO, WINE, DelayProxy, SilentServer, start_desktop, start_wine, wine_env  # noqa: E402

ACCOUNTS = (("127.0.0.2", "silent", None),
            ("127.0.0.3", "short", 0),
            ("127.0.0.4", "second", 25),
            ("127.0.0.5", "hundred", 50),
            ("127.0.0.6", "real100", 100))
PROBE_SECONDS = 120


def isolate():
    """Re-runs this bench in a network namespace with only loopback."""
    if os.environ.get("QUORVEL_BENCH_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    env = dict(os.environ, QUORVEL_BENCH_NETNS="1")
    os.execvpe("unshare", ["unshare", "--net", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
               env)


def one_run(probe):
    accounts = []
    for server, user, _ in ACCOUNTS:
        accounts += [server, user]
    started = time.monotonic()
    r = subprocess.run([WINE, probe, str(PROBE_SECONDS)] + accounts, env=wine_env(), capture_output=True,
                       text=True, timeout=PROBE_SECONDS + 60)
    shown = {}
    for line in r.stdout.splitlines():
        m = re.match(r"account (\d) \S+ \S+ shown_s=(-?[\d.]+)", line)
        if m:
            shown[int(m.group(1))] = float(m.group(2))
        m = re.match(r"cycle_end_s=(-?[\d.]+)", line)
        if m:
            shown["end"] = float(m.group(1))
    if len(shown) != len(ACCOUNTS) + 1:
        raise RuntimeError("probe said: %r %r" % (r.stdout, r.stderr[-400:]))
    return started, shown


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--probe", default=os.path.join(REPO, "build", "win", "tests", "win", "quorvel_cycle_probe.exe"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--keep", action="store_true", help="keep the Dovecot directory")
    args = ap.parse_args()
    if not os.path.isfile(args.probe):
        sys.exit("no probe at %s: build it first (scripts/build.sh)" % args.probe)
    isolate()

    d = tempfile.mkdtemp(prefix="quorvel-bench-cycle-", dir="/tmp")
    os.chmod(d, 0o755)   # Dovecot's unprivileged processes reach their files below it
    for n in range(2, 7):
        subprocess.run(["ip", "addr", "add", "127.0.0.%d/8" % n, "dev", "lo"], stderr=subprocess.DEVNULL)
    xvfb = None
    proxies = []
    runs = []
    try:
        print("starting Wine, Dovecot and the servers", file=sys.stderr)
        start_wine(d)
        out = subprocess.run([sys.executable, DOVECOT, "start", "--dir", os.path.join(d, "dovecot"),
                              "--address", "127.0.0.1", "--port", "0", "--bench-mail"],
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit("dovecot start failed: " + out.stderr)
        host, port = out.stdout.split()
        silent = SilentServer(ACCOUNTS[0][0], 110)
        for server, _, delay in ACCOUNTS[1:]:
            proxies.append(DelayProxy((host, int(port)), delay / 1000.0, listen=(server, 110)))
        xvfb = start_desktop(d)
        for run in range(args.runs):
            print("run %d of %d" % (run + 1, args.runs), file=sys.stderr)
            runs.append(one_run(args.probe)[1])
            for c in silent.held:
                c.close()
            silent.held.clear()
    finally:
        for proxy in proxies:
            proxy.stop = True
        subprocess.run([sys.executable, DOVECOT, "stop", "--dir", os.path.join(d, "dovecot")])
        subprocess.call(["wineserver", "-k"], env=wine_env())
        if xvfb:
            try:
                os.kill(xvfb, 15)
            except OSError:
                pass
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)

    print("one cycle of five accounts, the first silent; median of %d runs; seconds from the cycle's start"
          % len(runs))
    print("%-8s %-10s %-9s %-8s %s" % ("account", "server", "mailbox", "delay", "mail shown (each run)"))
    for index, (server, user, delay) in enumerate(ACCOUNTS, start=1):
        values = [r[index] for r in runs]
        shown = [v for v in values if v >= 0]
        median = "%7.2f" % statistics.median(shown) if shown else "%7s" % "never"
        print("%-8d %-10s %-9s %-8s %s  (%s)" % (index, server, user, "-" if delay is None else "%d ms" % delay,
                                                 median, " ".join("%.2f" % v for v in values)))
    print("cycle end: %7.2f  (%s)" % (statistics.median(r["end"] for r in runs),
                                     " ".join("%.2f" % r["end"] for r in runs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
