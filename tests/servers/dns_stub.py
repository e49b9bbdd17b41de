#!/usr/bin/python3
"""Loopback DNS server with a fixed table, so that tests can look names up.

  dns_stub.py [--address 127.0.0.53] [--port 53] [--pidfile F] [--lifetime 1800]
              [--log F] [--foreground]

Answers UDP queries from the table below, authoritatively; nothing is
forwarded anywhere. Without --foreground the command returns once the socket
listens and PIDFILE is written, and the server carries on in the background;
it ends after --lifetime seconds or on SIGTERM (kill $(cat PIDFILE)). Prints
nothing but errors. --log appends one line per query, "NAME TYPE" (the name
in lower case, the type as A, AAAA or its number), so that tests can count
the lookups a check made.

  mail.quorvel.test     A 127.0.0.2
  second.quorvel.test   A 127.0.0.3
  tls.quorvel.test      A 127.0.0.4   (TLS: a good certificate)
  wrongname.quorvel.test A 127.0.0.5  (a certificate for another name)
  expired.quorvel.test  A 127.0.0.6
  selfsigned.quorvel.test A 127.0.0.7
  unknownca.quorvel.test A 127.0.0.8  (from a CA nobody trusts)
  askcert.quorvel.test  A 127.0.0.10  (asks for a client certificate)
  crlgood.quorvel.test  A 127.0.0.13  (a certificate its CA's list does not revoke)
  crloffline.quorvel.test A 127.0.0.14 (a certificate whose list cannot be fetched)
  six.quorvel.test      AAAA ::1 only
  twice.quorvel.test    A 127.0.0.1 (nothing on its port 110), then A 127.0.0.2
  nodata.quorvel.test   exists, no records (NOERROR, empty answer)
  broken.quorvel.test   SERVFAIL
  anything else         NXDOMAIN

A name answers a type it has no records of with NOERROR and no records; the
records of a type come in the table's order.
Names compare without regard to case. No TCP: the answers are far below the
UDP limit, so a resolver never needs to retry over TCP.
"""

import argparse
import socket
import struct
import sys

from server_common import check_loopback, daemonize, die, report_ready, serve_until_stopped, write_pidfile

TYPE_A = 1
TYPE_AAAA = 28
TYPE_NAMES = {TYPE_A: "A", TYPE_AAAA: "AAAA"}
CLASS_IN = 1
TTL = 60
NOERROR, FORMERR, SERVFAIL, NXDOMAIN, NOTIMP = 0, 1, 2, 3, 4

# name -> its addresses, IPv4 ones as A and IPv6 ones as AAAA records, in
# this order; a bare address is a list of one, None a name without records.
RECORDS = {
    "mail.quorvel.test": "127.0.0.2",
    "second.quorvel.test": "127.0.0.3",
    "tls.quorvel.test": "127.0.0.4",
    "wrongname.quorvel.test": "127.0.0.5",
    "expired.quorvel.test": "127.0.0.6",
    "selfsigned.quorvel.test": "127.0.0.7",
    "unknownca.quorvel.test": "127.0.0.8",
    "askcert.quorvel.test": "127.0.0.10",
    "crlgood.quorvel.test": "127.0.0.13",
    "crloffline.quorvel.test": "127.0.0.14",
    "six.quorvel.test": ["::1"],
    # A resolver sorts the addresses (RFC 6724): 127.0.0.1, the source's own
    # address, stays first.
    "twice.quorvel.test": ["127.0.0.1", "127.0.0.2"],
    "nodata.quorvel.test": None,
}
FAILING = {"broken.quorvel.test"}




def parse_question(packet):
    """(name, qtype, qclass, end of the question); ValueError when malformed."""
    labels = []
    i = 12
    while True:
        if i >= len(packet):
            raise ValueError("name runs past the end")
        n = packet[i]
        i += 1
        if n == 0:
            break
        # Compression cannot occur in a query's only name.
        if n > 63 or i + n > len(packet):
            raise ValueError("bad label")
        labels.append(packet[i:i + n].decode("ascii", "replace"))
        i += n
    if i + 4 > len(packet):
        raise ValueError("question cut short")
    qtype, qclass = struct.unpack("!HH", packet[i:i + 4])
    return ".".join(labels).lower(), qtype, qclass, i + 4


def records_of(name, qtype):
    """The name's addresses of the type, packed for the answer section."""
    addresses = RECORDS[name]
    if addresses is None:
        return []
    if isinstance(addresses, str):
        addresses = [addresses]
    family = {TYPE_A: socket.AF_INET, TYPE_AAAA: socket.AF_INET6}.get(qtype)
    packed = []
    for address in addresses:
        is_six = ":" in address
        if family == (socket.AF_INET6 if is_six else socket.AF_INET):
            packed.append(socket.inet_pton(family, address))
    return packed


def answer(packet, log=None):
    """The reply to one datagram, or None when it deserves none; each
    question goes to log."""
    if len(packet) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if flags & 0x8000:
        return None  # a reply, not a query: never answer those
    rd = flags & 0x0100
    opcode = (flags >> 11) & 0xF

    def reply(rcode, question=b"", records=b"", count=0):
        head = struct.pack("!HHHHHH", ident, 0x8000 | 0x0400 | (opcode << 11) | rd | rcode,
                           1 if question else 0, count, 0, 0)
        return head + question + records

    if opcode != 0:
        return reply(NOTIMP)
    if qdcount != 1:
        return reply(FORMERR)
    try:
        name, qtype, qclass, end = parse_question(packet)
    except ValueError:
        return reply(FORMERR)
    question = packet[12:end]
    if log:
        log("%s %s" % (name, TYPE_NAMES.get(qtype, str(qtype))))
    if name in FAILING:
        return reply(SERVFAIL, question)
    if name not in RECORDS:
        return reply(NXDOMAIN, question)
    packed = records_of(name, qtype) if qclass == CLASS_IN else []
    # The owner is the question's name, by a pointer to offset 12.
    records = b"".join(struct.pack("!HHHIH", 0xC00C, qtype, CLASS_IN, TTL, len(p)) + p for p in packed)
    return reply(NOERROR, question, records, len(packed))


def answer_one(s, log=None):
    try:
        packet, peer = s.recvfrom(4096)
    except OSError:
        return
    out = answer(packet, log)
    if out is not None:
        try:
            s.sendto(out, peer)
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--address", default="127.0.0.53")
    ap.add_argument("--port", type=int, default=53)
    ap.add_argument("--pidfile")
    ap.add_argument("--lifetime", type=float, default=1800)
    ap.add_argument("--log", help="append each query's name and type to this file")
    ap.add_argument("--foreground", action="store_true")
    args = ap.parse_args()
    check_loopback(args.address)

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((args.address, args.port))
    except OSError as e:
        die("cannot listen on %s:%d: %s" % (args.address, args.port, e))

    ready_w = daemonize(args.foreground)

    write_pidfile(args.pidfile)
    report_ready(ready_w)
    log = None
    if args.log:
        log_file = open(args.log, "a", buffering=1)

        def log(line):
            log_file.write(line + "\n")
    serve_until_stopped(args.lifetime, args.pidfile, {s: lambda s: answer_one(s, log)})


if __name__ == "__main__":
    main()
