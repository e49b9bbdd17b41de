#!/usr/bin/env bash
# Makes the test CA and the server certificates of the TLS tests in DIR:
#   ca.pem ca.der             the test CA (trusted inside the test prefix only)
#   good.pem good.key         tls.quorvel.test, askcert.quorvel.test and localhost, from the CA
#   wrongname.pem/.key        from the CA, for other.quorvel.test only
#   expired.pem/.key          from the CA, valid in 2020 only
#   selfsigned.pem/.key       self-signed, for selfsigned.quorvel.test
#   unknownca.pem/.key        for unknownca.quorvel.test, from a CA nobody has
#   revoked.pem/.key          from the CA, revoked in ca.crl, whose distribution
#                             point is http://127.0.0.11/ca.crl (no server uses
#                             it: Wine 8 reports its revocation on some checks
#                             only, so the tests inject a revoked status)
#   crlgood.pem/.key          from the CA, not revoked, the same distribution point
#   crloffline.pem/.key       from the CA, a distribution point where nothing answers
#   ca.crl                    the CA's revocation list (DER), revoked.pem's serial in it
# Each server .pem holds the certificate and its issuer, as servers send them;
# unknownca's holds the certificate alone, so its chain cannot be completed.
set -euo pipefail
dir=${1:?usage: make_certs.sh DIR}
mkdir -p "$dir"
cd "$dir"

ca() {  # name subject
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 \
        -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# name ca names startdate enddate: a server certificate through `openssl ca`,
# the one tool of openssl 3.0 that takes dates in the past.
server() {
    local name=$1 issuer=$2 names=$3 start=$4 end=$5 chain=${6:-chain} crl=${7:-}
    serial=$((serial + 1))
    openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" \
        -subj "/CN=${names%%,*}" 2>/dev/null
    rm -rf "db-$name" && mkdir "db-$name" && : > "db-$name/index" && printf '%02X\n' "$serial" > "db-$name/serial"
    local san=""
    IFS=, read -ra list <<< "$names"
    for n in "${list[@]}"; do san="${san:+$san,}DNS:$n"; done
    cat > "$name.cnf" <<CNF
[ca]
default_ca = test
[test]
database = db-$name/index
serial = db-$name/serial
new_certs_dir = db-$name
default_md = sha256
policy = anything
copy_extensions = none
x509_extensions = server
unique_subject = no
[anything]
commonName = supplied
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $san
${crl:+crlDistributionPoints = URI:$crl}
CNF
    openssl ca -batch -config "$name.cnf" -cert "$issuer.pem" -keyfile "$issuer.key" \
        -startdate "$start" -enddate "$end" -in "$name.csr" -out "$name.crt" 2>/dev/null
    openssl x509 -in "$name.crt" -out "$name.pem"
    cp "$name.crt" "$name.issued"
    [ "$chain" = chain ] && cat "$issuer.pem" >> "$name.pem"
    rm -rf "$name.csr" "$name.crt" "$name.cnf" "db-$name"
}

serial=0
now=$(date -u -d "-1 hour" +%Y%m%d%H%M%SZ)
later=$(date -u -d '+30 days' +%Y%m%d%H%M%SZ)
ca ca "Quorvel Test CA"
ca otherca "Quorvel Unknown CA"
openssl x509 -in ca.pem -outform DER -out ca.der
server good ca "tls.quorvel.test,localhost,askcert.quorvel.test" "$now" "$later"
server wrongname ca "other.quorvel.test" "$now" "$later"
server expired ca "expired.quorvel.test" 20200101000000Z 20200201000000Z
server unknownca otherca "unknownca.quorvel.test" "$now" "$later" leaf
server revoked ca "revoked.quorvel.test" "$now" "$later" chain http://127.0.0.11/ca.crl
server crlgood ca "crlgood.quorvel.test" "$now" "$later" chain http://127.0.0.11/ca.crl
server crloffline ca "crloffline.quorvel.test" "$now" "$later" chain http://127.0.0.11:81/ca.crl
# The CA's list: revoked's certificate alone.
rm -rf db-crl && mkdir db-crl && : > db-crl/index && echo 01 > db-crl/crlnumber
cat > crl.cnf <<CNF
[ca]
default_ca = test
[test]
database = db-crl/index
crlnumber = db-crl/crlnumber
default_md = sha256
default_crl_days = 30
CNF
openssl ca -config crl.cnf -cert ca.pem -keyfile ca.key -revoke revoked.issued 2>/dev/null
openssl ca -config crl.cnf -cert ca.pem -keyfile ca.key -gencrl -out ca.crl.pem 2>/dev/null
openssl crl -in ca.crl.pem -outform DER -out ca.crl
rm -rf db-crl crl.cnf ca.crl.pem ./*.issued
openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.pem -days 30 \
    -subj "/CN=selfsigned.quorvel.test" -addext "subjectAltName=DNS:selfsigned.quorvel.test" \
    -addext "extendedKeyUsage=serverAuth" 2>/dev/null
rm -f otherca.key otherca.pem ca.key
chmod 644 ./*.pem ./*.der ./*.crl
chmod 600 ./*.key
