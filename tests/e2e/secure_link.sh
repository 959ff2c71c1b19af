#!/bin/sh
# Two workstations that speak TLS, and what must not fool them:
#  - an old workstation (plain only) still sends to A and is sent to as ever;
#  - A sends to B over TLS (both learn the other's key);
#  - a man in the middle with a key of its own takes B's address and relays
#    to B: A refuses to send through it, says so naming both keys, keeps the
#    message; the relay and B see nothing of it;
#  - a plain-only listener in B's place gets no plain message from A;
#  - openssl s_client with a certificate of its own delivers to B and gets
#    close_notify only with the message stored; one without is refused.
# Needs root (ip netns), openssl and python3; exits 77 (skipped) otherwise.
set -u

KORVID=${KORVID:?KORVID must name the korvid program}
KORVIDCTL=${KORVIDCTL:?KORVIDCTL must name the korvidctl program}
. "$(dirname "$0")/lib/hosts.sh"
command -v openssl >/dev/null 2>&1 || skip "openssl is not installed"
command -v python3 >/dev/null 2>&1 || skip "python3 is not installed"
PID_relay=

stop_relay() {
    [ -n "$PID_relay" ] && kill "$PID_relay" 2>/dev/null && wait "$PID_relay" 2>/dev/null
    PID_relay=
}
trap 'stop_relay; cleanup' EXIT

# One string of the address file: its length in a byte, then its bytes.
str() { printf "\\$(printf %03o ${#1})%s" "$1"; }
# Side $1's address book: the one colleague $3 at address $2.
make_book() {
    { printf '\001\000\000\000'; str "$2"; str "$3"; str "ROOT"; str "27010409:00:01"; } > "$WORK/$1/AtenaData.dat"
}
run_korvid() {
    in_side "$1" "$2" "$KORVID" >> "$WORK/$2/korvid.log" 2>&1 &
    eval "PID_$2=\$!"
}
contacts() { cat "$WORK/$1/data/Plovantis/Korvid/SecureContacts.txt" 2>/dev/null; }

make_home a jimusho-a
make_home b jimusho-b
make_home m intruder
# korvidctl id makes each key, as a first start does.
ID_A=$(in_side "$NS_A" a "$KORVIDCTL" id) || fail "korvidctl id for A: $ID_A"
ID_B=$(in_side "$NS_B" b "$KORVIDCTL" id) || fail "korvidctl id for B: $ID_B"
ID_M=$(in_side "$NS_B" m "$KORVIDCTL" id) || fail "korvidctl id for M: $ID_M"
echo "keys: A $ID_A, B $ID_B, intruder $ID_M"
[ "$(stat -c %a "$WORK/a/data/Plovantis/Korvid/Key.pem")" = 600 ] || fail "A's private key is not mode 0600"
make_book a "$ADDR_B" jimusho-b
make_book b "$ADDR_A" jimusho-a
run_korvid "$NS_A" a
wait_listening "$NS_A" || fail "korvid A does not listen"

# 0. An old workstation in B's place, that knows nothing of TLS: A sends it
#    today's plain message, and takes its plain message as ever.
cat > "$WORK/old.py" <<'PY'
import socket, sys
listen, peer, log = sys.argv[1:4]
s = socket.create_server((listen, 7789))
conn, _ = s.accept()
data = b""
while data.count(b"\t") < 6:
    chunk = conn.recv(1024)
    if not chunk:
        break
    data += chunk
open(log, "wb").write(data)
conn.shutdown(socket.SHUT_WR)
conn.close()
out = socket.create_connection((peer, 7789))
out.sendall(b"old-pc\tjimusho-a\tplain as ever\t203001010900\t203001010900\t203001011000\t")
out.shutdown(socket.SHUT_WR)
print("stored" if out.recv(16) == b"" else "not stored")
PY
ip netns exec "$NS_B" python3 "$WORK/old.py" "$ADDR_B" "$ADDR_A" "$WORK/old.bytes" > "$WORK/old.out" 2>&1 &
PID_relay=$!
i=0
until ip netns exec "$NS_B" ss -ltnH "src $ADDR_B:7789" | grep -q 7789; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "the old workstation does not listen"; sleep 0.1
done
out=$(in_side "$NS_A" a "$KORVIDCTL" send "$ADDR_B" "昔ながら" --from jimusho-a) || fail "send A to the old one: $out"
wait "$PID_relay"
PID_relay=
[ "$(head -c 22 "$WORK/old.bytes")" = "$(printf 'jimusho-a\t10.231.77.2\t')" ] \
    || fail "the old workstation got no plain message: $(od -c "$WORK/old.bytes" | head -3)"
grep -q stored "$WORK/old.out" && ! grep -q "not stored" "$WORK/old.out" || fail "A did not take the old one's message"
wait_record "$WORK/a/MessData.dat" "plain as ever" || fail "A did not store the old one's message"
[ -z "$(contacts a)" ] || fail "A counts the old one as spoken TLS with: $(contacts a)"

run_korvid "$NS_B" b
wait_listening "$NS_B" || fail "korvid B does not listen"
# Each hears the other announce TLS.
i=0
until grep -q "^$ADDR_B	在席	.*	TLS\$" "$WORK/a/run/korvid-presence.txt" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 150 ] || fail "A never heard B announce TLS: $(cat "$WORK/a/run/korvid-presence.txt" 2>/dev/null)"
    sleep 0.1
done

# 1. Over TLS, each side learning the other's key.
out=$(in_side "$NS_A" a "$KORVIDCTL" send "$ADDR_B" "暗号の連絡" --from jimusho-a) || fail "send A to B: $out"
[ "$out" = "$(printf 'jimusho-b\t送信しました')" ] || fail "send A to B said: $out"
wait_record "$WORK/b/MessData.dat" "暗号の連絡" || fail "B did not store the message"
contacts a | grep -qx "$ID_B	$ADDR_B" || fail "A does not know B by its key: $(contacts a)"
contacts b | grep -qx "$ID_A	$ADDR_A" || fail "B does not know A by its key: $(contacts b)"

# 2. A man in the middle: B listens on its loopback only, and a relay with
#    the intruder's key takes B's address, relaying whatever it is sent to B.
stop_korvid b
printf '\n[ReceiveProfile]\nListenAddress=127.0.0.1\n' >> "$WORK/b/config/Plovantis/Korvid.conf"
run_korvid "$NS_B" b
wait_listening "$NS_B" || fail "korvid B does not listen again"
cat > "$WORK/relay.py" <<'PY'
import socket, ssl, sys, threading
cert, key, listen, target, log = sys.argv[1:6]
server = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
server.load_cert_chain(cert, key)
server.verify_mode = ssl.CERT_OPTIONAL
server.load_verify_locations(cert)
server.check_hostname = False
client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
client.check_hostname = False
client.verify_mode = ssl.CERT_NONE
client.load_cert_chain(cert, key)
plain = socket.create_server((listen, 7789))
def relay(conn):
    try:
        inner = server.wrap_socket(conn, server_side=True)
    except Exception as e:
        open(log, "a").write("handshake failed: %s\n" % e)
        return
    data = b""
    while b"\t" not in data or data.count(b"\t") < 6:
        chunk = inner.recv(1024)
        if not chunk:
            break
        data += chunk
    open(log, "ab").write(b"relayed: " + data + b"\n")
    try:
        outer = client.wrap_socket(socket.create_connection((target, 7789)))
        outer.sendall(data)
        outer.recv(64)
    except Exception as e:
        open(log, "a").write("relay to B: %s\n" % e)
    inner.unwrap()
    inner.close()
while True:
    conn, _ = plain.accept()
    threading.Thread(target=relay, args=(conn,), daemon=True).start()
PY
keydir=$WORK/m/data/Plovantis/Korvid
ip netns exec "$NS_B" python3 "$WORK/relay.py" "$keydir/Key.crt" "$keydir/Key.pem" "$ADDR_B" 127.0.0.1 \
    "$WORK/relay.log" 2>> "$WORK/relay.log" &
PID_relay=$!
i=0
until ip netns exec "$NS_B" ss -ltnH "src $ADDR_B:7789" | grep -q 7789; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "the relay does not listen"; sleep 0.1
done
# The relay works: a client that knows no key is relayed to B (in ASCII,
# which is CP932 as it is).
printf 'client\tjimusho-b\trelay-check\t203001010900\t203001010900\t203001011000\t' \
    | ip netns exec "$NS_A" timeout 10 openssl s_client -connect "$ADDR_B:7789" -tls1_3 \
        -cert "$keydir/Key.crt" -key "$keydir/Key.pem" -quiet > /dev/null 2>&1
wait_record "$WORK/b/MessData.dat" "relay-check" || fail "the relay does not relay: $(cat "$WORK/relay.log")"
out=$(in_side "$NS_A" a "$KORVIDCTL" send --keep "$ADDR_B" "二通目の秘密" --from jimusho-a) \
    && fail "A sent through the intruder: $out"
echo "A was told: $out"
case "$out" in *"$ID_B"*"$ID_M"*) ;; *) fail "A's refusal does not name both keys: $out" ;; esac
case "$out" in *"未送信メッセージに残しました"*) ;; *) fail "A did not keep the message: $out" ;; esac
in_side "$NS_A" a "$KORVIDCTL" outbox list | grep -q "二通目の秘密" || fail "A's outbox does not hold the message"
grep -q "二通目の秘密" "$WORK/relay.log" && fail "the intruder read the message: $(cat "$WORK/relay.log")"
"$KORVIDCTL" dump-data "$WORK/b/MessData.dat" --json | grep -q "二通目の秘密" && fail "B got the message"
contacts a | grep -qx "$ID_B	$ADDR_B" || fail "A took the intruder's key for B's: $(contacts a)"
stop_relay

# 3. B's address now answers in plain only: nothing goes to it in plain.
cat > "$WORK/plain.py" <<'PY'
import socket, sys, threading
listen, log = sys.argv[1:3]
s = socket.create_server((listen, 7789))
lock = threading.Lock()
def take(conn):
    conn.settimeout(2)
    data = b""
    try:
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    with lock:
        open(log, "ab").write(data.hex().encode() + b"\n")
    conn.close()
while True:
    conn, _ = s.accept()
    threading.Thread(target=take, args=(conn,), daemon=True).start()
PY
: > "$WORK/plain.log"
ip netns exec "$NS_B" python3 "$WORK/plain.py" "$ADDR_B" "$WORK/plain.log" &
PID_relay=$!
i=0
until ip netns exec "$NS_B" ss -ltnH "src $ADDR_B:7789" | grep -q 7789; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "the plain listener does not listen"; sleep 0.1
done
out=$(in_side "$NS_A" a "$KORVIDCTL" send --keep "$ADDR_B" "三通目の秘密" --from jimusho-a) \
    && fail "A sent to a plain listener: $out"
echo "A was told: $out"
case "$out" in *"暗号化なしでは送りません"*) ;; *) fail "A did not say it keeps off plain: $out" ;; esac
stop_relay
# Every connection it took (one a line, in hex) began a TLS handshake.
[ -s "$WORK/plain.log" ] || fail "the plain listener took no connection"
grep -qv '^1603' "$WORK/plain.log" && fail "A sent something else than a ClientHello: $(cat "$WORK/plain.log")"
secret=$(printf '三通目の秘密' | od -An -tx1 | tr -d ' \n')
grep -q "$secret" "$WORK/plain.log" && fail "A sent the message in plain"

# 4. openssl s_client with a certificate of its own, at B's loopback.
openssl req -x509 -newkey ed25519 -nodes -keyout "$WORK/c.key" -out "$WORK/c.crt" -subj /CN=client -days 1 \
    2>/dev/null || fail "openssl req"
printf 'client\tjimusho-b\tfrom-outside\t203001010900\t203001010900\t203001011000\t' \
    | ip netns exec "$NS_B" timeout 10 openssl s_client -connect 127.0.0.1:7789 -tls1_3 \
        -cert "$WORK/c.crt" -key "$WORK/c.key" -quiet -msg > "$WORK/s_client.out" 2>&1 \
    || fail "s_client with a certificate: $(cat "$WORK/s_client.out")"
# Its close_notify came, and with it the message is in B's journal already.
grep -q "<<< TLS 1.3, Alert.*close_notify" "$WORK/s_client.out" || fail "no close_notify: $(cat "$WORK/s_client.out")"
"$KORVIDCTL" dump-data "$WORK/b/MessData.dat" --json | grep -q "from-outside" \
    || fail "close_notify came before the message was stored"
printf 'client\tjimusho-b\tno-certificate\t203001010900\t203001010900\t203001011000\t' \
    | ip netns exec "$NS_B" timeout 10 openssl s_client -connect 127.0.0.1:7789 -tls1_3 -quiet \
        > "$WORK/s_client2.out" 2>&1 && fail "s_client without a certificate was let in"
grep -q "certificate required" "$WORK/s_client2.out" || fail "no refusal: $(cat "$WORK/s_client2.out")"
"$KORVIDCTL" dump-data "$WORK/b/MessData.dat" --json | grep -q "no-certificate" && fail "B stored a message without a key"

stop_korvid a
stop_korvid b
echo "PASSED: TLS between the two, the intruder's key refused and told, no plain after TLS, s_client as said"
