#!/usr/bin/env bash
# The test run proper; scripts/test.sh starts it inside a network namespace
# with nothing but loopback. Starts the servers and a Wine prefix of its own,
# runs the suites, and stops everything again, also when a suite fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
run="$root/build/test-run"
fuzz_seconds=${QUORVEL_FUZZ_SECONDS:-60}

ip link set lo up

rm -rf "$run"
mkdir -p "$run"
# Dovecot's processes run as users of their own and cannot enter a checkout
# below a 0700 directory (root's home): what the servers read lives in a
# directory of its own, removed at the end (its log is kept in $run).
servers=$(mktemp -d -p /tmp quorvel-servers.XXXXXX)
chmod 0755 "$servers"

. scripts/wine-env.sh
wine_use_prefix "$run/wineprefix"

# The sound tests hear the new-mail sounds through ALSA's default device,
# which writes every play to a wave file of its own (capture.wav,
# capture.wav.0001, ...). Wine loads ALSA inside each test process, so
# only the test processes need these variables.
mkdir -p "$run/sound"
export QUORVEL_SOUND_CAPTURE="$run/sound/capture.wav"
cat > "$run/sound/alsa.conf" <<EOF
pcm.!default {
    type file
    slave.pcm { type null }
    file "$QUORVEL_SOUND_CAPTURE"
    format "wav"
    truncate false
}
EOF
export ALSA_CONFIG_PATH="$run/sound/alsa.conf"

stop_everything() {
    python3 tests/servers/dovecot.py stop --dir "$servers/dovecot" >/dev/null 2>&1 || true
    cp "$servers/dovecot/dovecot.log" "$run/dovecot.log" 2>/dev/null || true
    tests/servers/mailutils_pop3d.sh stop "$servers/mailutils" 2>/dev/null || true
    cp "$servers/mailutils/pop3d.log" "$run/pop3d.log" 2>/dev/null || true
    rm -rf "$servers"
    [ -f "$run/scripted.pid" ] && kill "$(cat "$run/scripted.pid")" 2>/dev/null || true
    [ -f "$run/scripted-imap.pid" ] && kill "$(cat "$run/scripted-imap.pid")" 2>/dev/null || true
    [ -f "$run/oauth.pid" ] && kill "$(cat "$run/oauth.pid")" 2>/dev/null || true
    [ -f "$run/proxy.pid" ] && kill "$(cat "$run/proxy.pid")" 2>/dev/null || true
    wine_stop
    [ -f "$run/dns.pid" ] && kill "$(cat "$run/dns.pid")" 2>/dev/null || true
    [ -f "$run/crl.pid" ] && kill "$(cat "$run/crl.pid")" 2>/dev/null || true
}
trap stop_everything EXIT

# Names resolve through a DNS stub of the run's own, through a resolv.conf
# bound over /etc/resolv.conf in this mount namespace only.
outer=$(readlink "/proc/$PPID/ns/mnt" 2>/dev/null || true)
if [ -z "$outer" ] || [ "$outer" = "$(readlink /proc/self/ns/mnt)" ]; then
    echo "run-tests.sh: no mount namespace of its own; start it through scripts/test.sh" >&2
    exit 1
fi
printf 'nameserver 127.0.0.53\noptions attempts:1 timeout:1\n' > "$run/resolv.conf"
mount --bind "$run/resolv.conf" /etc/resolv.conf
# Every query goes to its log, for the tests that count lookups.
python3 tests/servers/dns_stub.py --address 127.0.0.53 --port 53 --pidfile "$run/dns.pid" --lifetime 1800 \
        --log "$run/dns-queries.log"
[ "$(getent hosts mail.quorvel.test | awk '{ print $1 }')" = 127.0.0.2 ] ||
    { echo "the DNS stub does not answer" >&2; exit 1; }
export QUORVEL_TEST_DNS=1
export QUORVEL_DNS_LOG="$run/dns-queries.log"

# A server that stays up for the whole run, a display of its own and one
# Wine desktop with a task bar, shared by every GUI test.
wine_boot
wine_display "$run"
wine_desktop shell

# The servers. Whole-program tests reach Dovecot on port 110 of addresses of
# their own.
# A test certificate authority, trusted only inside the run's Wine prefix,
# and certificates for the TLS servers: a good one and four bad ones.
certs="$servers/certs"
tests/servers/make_certs.sh "$certs" >/dev/null
export QUORVEL_TLS_CA="$certs/ca.der"
# The CA's revocation list, where its certificates' distribution point says.
mkdir -p "$servers/crl"
cp "$certs/ca.crl" "$servers/crl/ca.crl"
python3 -m http.server --bind 127.0.0.11 --directory "$servers/crl" 80 >"$run/crl.log" 2>&1 &
echo $! > "$run/crl.pid"
# The tests' own sign-in provider, over HTTPS with the good certificate, and
# Dovecot checking bearer tokens against it.
python3 tests/servers/oauth_provider.py --address 127.0.0.1 --certificate "$certs/good" \
        --env "$run/oauth.env" --log "$run/oauth.log" --pidfile "$run/oauth.pid" \
        --lifetime 1800 2>"$run/oauth.err"
set -a
. "$run/oauth.env"
set +a
# A proxy that only tunnels, as company networks have, for the sign-in's
# requests when the user's settings name it.
python3 tests/servers/connect_proxy.py --address 127.0.0.1 --env "$run/proxy.env" \
        --log "$run/proxy.log" --pidfile "$run/proxy.pid" --lifetime 1800 2>"$run/proxy.err"
set -a
. "$run/proxy.env"
set +a
python3 tests/servers/dovecot.py start --dir "$servers/dovecot" --address 127.0.0.1 --port 0 \
        --oauth2 "$QUORVEL_OAUTH_INTROSPECT" \
        --also 127.0.0.2:110 --also 127.0.0.3:110 --also ::1:110 \
        --tls 127.0.0.4="$certs/good" --tls 127.0.0.5="$certs/wrongname" \
        --tls 127.0.0.6="$certs/expired" --tls 127.0.0.7="$certs/selfsigned" \
        --tls 127.0.0.8="$certs/unknownca" --tls 127.0.0.10="$certs/good" \
        --ask-client-certificate 127.0.0.10="$certs/ca" \
        --tls 127.0.0.13="$certs/crlgood" --tls 127.0.0.14="$certs/crloffline" \
        --imap 127.0.0.1:0 --imap 127.0.0.2:143 --imap-tls 127.0.0.4 --imap-tls 127.0.0.5 >/dev/null
set -a
. "$servers/dovecot/dovecot.env"
set +a
digest_before=$(python3 tests/servers/dovecot.py digest --dir "$servers/dovecot")
# The modern mailbox's expected fields, in a form the C++ tests read easily.
python3 - "$QUORVEL_DOVECOT_MAIL" <<'PY'
import json, sys
mail = sys.argv[1]
rows = json.load(open(mail + "/modern.expected"))
with open(mail + "/modern.tsv", "w", encoding="utf-8", errors="surrogateescape") as out:
    for row in rows:
        # A line break is written as the two characters "\n", a TAB as "\t".
        fields = [row[k].replace("\n", "\\n").replace("\t", "\\t")
                  for k in ("from", "subject", "date", "sender", "summary", "from_line")]
        out.write("\t".join(fields) + "\n")
PY

# A second real server, whose mailbox lock answers a second session [IN-USE].
tests/servers/mailutils_pop3d.sh start "$servers/mailutils" 127.0.0.21
export QUORVEL_MAILUTILS_ADDRESS=127.0.0.21

mkdir -p "$run/scripted-logs"
python3 tests/servers/scripted_pop3.py --transcripts build/win/transcripts --address 127.0.0.1 \
        --map "$run/scripted.map" --logs "$run/scripted-logs" --pidfile "$run/scripted.pid" \
        --tls-certificate "$certs/good" \
        --address-for silent_server=127.0.0.20 --port-for silent_server=110 \
        --lifetime 1800 &
for _ in $(seq 100); do [ -s "$run/scripted.map" ] && break; sleep 0.1; done
[ -s "$run/scripted.map" ] || { echo "the scripted server did not start" >&2; exit 1; }
export QUORVEL_SCRIPTED_MAP="$run/scripted.map"
export QUORVEL_SCRIPTED_LOGS="$run/scripted-logs"
# The IMAP one, for what Dovecot never does.
mkdir -p "$run/scripted-imap-logs"
python3 tests/servers/scripted_imap.py --transcripts tests/transcripts/imap --address 127.0.0.1 \
        --map "$run/scripted-imap.map" --logs "$run/scripted-imap-logs" --pidfile "$run/scripted-imap.pid" \
        --tls-certificate "$certs/good" --lifetime 1800
export QUORVEL_SCRIPTED_IMAP_MAP="$run/scripted-imap.map"
export QUORVEL_SCRIPTED_IMAP_LOGS="$run/scripted-imap-logs"
# Only loopback exists in here, so tests may look up names that do not exist.
export QUORVEL_ISOLATED_NETWORK=1

status=0
echo "== Windows build under Wine"
# A test that fails is run once more, and fails the run when it fails again;
# one that passes only then is listed at the end of the run and in
# build/retried-tests.txt, with how its first attempt ended and its output.
retried="$root/build/retried-tests.txt"
rm -f "$retried"
ctest --test-dir build/win --output-on-failure -j "$(nproc)" --repeat until-pass:2 "$@" 2>&1 |
    tee "$run/ctest-win.log" || status=1
report_retried() {
    python3 scripts/retried_tests.py build/win/Testing/Temporary/LastTest.log "$run/ctest-win.log" "$retried"
}

# Arguments choose Windows tests (scripts/test.sh -R Settings): those alone.
if [ $# -gt 0 ]; then
    report_retried
    exit $status
fi

echo "== Native build under AddressSanitizer and UBSan"
ctest --test-dir build/native --output-on-failure -j "$(nproc)" || status=1

echo "== Fuzzing, ${fuzz_seconds} s per target, the targets side by side"
fuzz_targets="dialogue_fuzz reply_fuzz decode_fuzz imap_fuzz imap_dialogue_fuzz"
fuzz_pids=""
for target in $fuzz_targets; do
    corpus="$run/corpus-$target"
    mkdir -p "$corpus"
    ( build/native/tests/native/$target -max_total_time="$fuzz_seconds" -print_final_stats=0 \
            -artifact_prefix="$run/$target-" "$corpus" tests/fuzz-seeds >"$run/$target.log" 2>&1
      echo $? >"$run/$target.status" ) &
    fuzz_pids="$fuzz_pids $!"
done
# Only the fuzzers: the servers started above are background jobs too.
wait $fuzz_pids
for target in $fuzz_targets; do
    if [ "$(cat "$run/$target.status")" != 0 ]; then
        echo "$target found a fault:" >&2
        tail -40 "$run/$target.log" >&2
        status=1
    else
        echo "$target: $(tail -1 "$run/$target.log")"
    fi
done

echo "== Nothing was deleted or changed in the mailboxes"
digest_after=$(python3 tests/servers/dovecot.py digest --dir "$servers/dovecot")
if [ "$digest_before" != "$digest_after" ]; then
    echo "the maildirs changed during the tests" >&2
    status=1
fi

report_retried
exit $status
