#!/usr/bin/env bash
# GNU Mailutils' pop3d on ADDRESS:110, for the mailbox lock a second session
# meets ("-ERR [IN-USE]"):
#   mailutils_pop3d.sh start DIR ADDRESS     (returns once it answers)
#   mailutils_pop3d.sh stop DIR
# One user, "locked@quorvel.test" with the password "pw-locked", in a virtual
# domain of DIR's own; its mailbox lives under DIR/home.
set -euo pipefail
action=${1:?usage: mailutils_pop3d.sh start|stop DIR [ADDRESS]}
dir=${2:?usage: mailutils_pop3d.sh start|stop DIR [ADDRESS]}

if [ "$action" = stop ]; then
    [ -f "$dir/pop3d.pid" ] && kill "$(cat "$dir/pop3d.pid")" 2>/dev/null || true
    exit 0
fi
address=${3:?usage: mailutils_pop3d.sh start DIR ADDRESS}
case $address in 127.*) ;; *) echo "mailutils_pop3d.sh: $address is not loopback" >&2; exit 1 ;; esac

mkdir -p "$dir/domains" "$dir/home"
chmod 755 "$dir" "$dir/domains"
# The session runs as the mail user (uid 8), as Dovecot's do.
chown 8:8 "$dir/home"
echo "locked:$(openssl passwd -6 pw-locked):8:8::$dir/home:/bin/false" > "$dir/domains/quorvel.test"
chmod 644 "$dir/domains/quorvel.test"
cat > "$dir/pop3d.conf" <<CONF
mode daemon;
foreground yes;
pidfile $dir/pop3d.pid;
virtdomain { passwd-dir $dir/domains; };
auth { authentication generic; authorization virtdomain; };
logging { syslog no; };
server $address:110 { };
CONF
/usr/sbin/pop3d --config-file "$dir/pop3d.conf" </dev/null >"$dir/pop3d.log" 2>&1 &
for _ in $(seq 100); do
    if python3 - "$address" <<'PY' 2>/dev/null; then exit 0; fi
import socket, sys
with socket.create_connection((sys.argv[1], 110), timeout=1) as s:
    sys.exit(0 if s.recv(512).startswith(b"+OK") else 1)
PY
    sleep 0.1
done
echo "mailutils_pop3d.sh: no greeting on $address:110; see $dir/pop3d.log" >&2
exit 1
