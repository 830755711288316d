#!/usr/bin/env bash
# Resumable upload figures: one 20 MiB file uploaded with tus-js-client the way the program
# uploads attachments (6 MiB pieces, creation with data), first over a plain virtual link,
# then over a link like a poor satellite connection: 600 ms round trip, 2 Mbit/s, 1 % packet
# loss each way (linkemu.py, because this machine's kernel has no netem).
#
# The client runs in a network namespace of its own, so the counters of its interface count
# exactly this upload's packets: IP and TCP headers, retransmissions, HTTP headers and the
# tus requests all included. Printed per link: time,
# link utilisation (file bits ÷ time ÷ link rate), bytes on the wire ÷ file size (1.0 is
# the physical floor), the requests made and the retries. Beside each, the reference: the
# same number of bytes sent as one plain POST (curl, no pieces, no resume) over the same
# link: what one TCP stream carries at best.
#
#   bench/upload/run.sh [MiB, default 20]
#
# TESSIVO_BENCH_CC picks the client's TCP congestion control (default the machine's own;
# this kernel allows bbr and reno in a namespace), which decides most of what a lossy long
# link delivers.
#
# Needs root (namespaces, tc) and a built backend; uses the test cluster on
# TESSIVO_TEST_PG_PORT with a database of its own; everything is removed at the end.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
. "$ROOT/scripts/lib.sh"
. "$ROOT/bench/figures.sh"
mib="${1:-20}"
size=$((mib * 1024 * 1024))
port="${TESSIVO_BENCH_BACKEND_PORT:-55432}"
ns=tessivo-upload-bench
host_if=tqb-host
ns_if=tqb-client
host_ip=10.231.77.1
client_ip=10.231.77.2
server_tun=tqb-sat-server
client_tun=tqb-sat-client
server_tun_ip=10.231.78.1
client_tun_ip=10.231.78.2
counter_if="$ns_if"
link_pid=
[ "$(id -u)" -eq 0 ] || die "run as root: it makes a network namespace and shapes its link"
[ -x /usr/bin/python3 ] || as_root apt-get install -y -q python3 >/dev/null
[ -x "$BACKEND_BIN" ] || die "build the backend first (./test builds it)"
[ -d "$ROOT/node_modules/tus-js-client" ] || die "run npm ci first"

ensure_profile test "http://$host_ip:$port"
pg_start test "${TESSIVO_TEST_PG_PORT:-55442}"
backend_pid=
storage="$LOCAL/test/upload-bench-storage"
plain_file="$LOCAL/test/upload-bench-plain.bin"
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  [ -n "$link_pid" ] && kill "$link_pid" 2>/dev/null && wait "$link_pid" 2>/dev/null
  ip link del "$server_tun" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  ip link del "$host_if" 2>/dev/null || true
  rm -rf "$storage" "$plain_file"
  pg_stop test
}
trap cleanup EXIT

ip netns del "$ns" 2>/dev/null || true
ip link del "$host_if" 2>/dev/null || true
ip link del "$server_tun" 2>/dev/null || true
ip netns add "$ns"
ip link add "$host_if" type veth peer name "$ns_if"
ip link set "$ns_if" netns "$ns"
ip addr add "$host_ip/30" dev "$host_if"
ip link set "$host_if" up
ip -n "$ns" addr add "$client_ip/30" dev "$ns_if"
ip -n "$ns" link set "$ns_if" up
ip -n "$ns" link set lo up
[ -z "${TESSIVO_BENCH_CC:-}" ] || ip netns exec "$ns" sysctl -q -w net.ipv4.tcp_congestion_control="$TESSIVO_BENCH_CC"
cc="$(ip netns exec "$ns" sysctl -n net.ipv4.tcp_congestion_control)"

db=tessivo_upload_bench
quiet=(env PGOPTIONS="-c client_min_messages=warning")
"${quiet[@]}" psql -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -q \
  -c "drop database if exists $db with (force)" -c "create database $db" >/dev/null
url="postgresql://postgres:${PG_PASSWORD}@127.0.0.1:${PG_PORT}/$db"
TESSIVO_DATABASE_URL="$url" TESSIVO_AUTHENTICATOR_PASSWORD="$TESSIVO_DB_PASSWORD" "$BACKEND_BIN" admin migrate >/dev/null
me="$(psql "$url" -tAc "select md5('uploader')::uuid")"
conversation="$(psql "$url" -tAc "select md5('upload-conv')::uuid")"
"${quiet[@]}" psql "$url" -q -v ON_ERROR_STOP=1 >/dev/null <<SQL
insert into auth.users (id, email, encrypted_password, raw_user_meta_data)
values ('$me', 'uploader@bench.test', 'x', '{"display_name":"Uploader"}');
insert into conversations (id, kind, name, created_by) values ('$conversation', 'channel', 'uploads', '$me');
insert into conversation_members (conversation_id, user_id, role) values ('$conversation', '$me', 'owner')
on conflict do nothing;
SQL

mkdir -p "$storage"
TESSIVO_LISTEN="$host_ip:$port" \
TESSIVO_DATABASE_URL="postgresql://authenticator:${TESSIVO_DB_PASSWORD}@127.0.0.1:${PG_PORT}/$db" \
TESSIVO_STORAGE_DIR="$storage" TESSIVO_JWT_SECRET="$TESSIVO_JWT_SECRET" \
TESSIVO_PUBLISHABLE_KEY="$TESSIVO_PUBLISHABLE_KEY" \
  "$BACKEND_BIN" serve >"$LOCAL/test/upload-bench-backend.log" 2>&1 &
backend_pid=$!
for _ in $(seq 1 100); do curl -fsS "http://$host_ip:$port/health" >/dev/null 2>&1 && break; sleep 0.1; done

BENCH_TOKEN="$(access_token "$me" 7200)"
export BENCH_TOKEN BENCH_APIKEY="$TESSIVO_PUBLISHABLE_KEY"
head -c "$size" /dev/urandom >"$plain_file"

counter() { ip netns exec "$ns" cat "/sys/class/net/$counter_if/statistics/$1"; }

# run <label> <link rate in bit/s, or 0 for unshaped>
run() {
  local label="$1" rate="$2"
  local object="attachments/$conversation/$(cat /proc/sys/kernel/random/uuid)/$(cat /proc/sys/kernel/random/uuid).bin"
  local tx0 rx0 tx1 rx1 out
  tx0="$(counter tx_bytes)"; rx0="$(counter rx_bytes)"
  out="$(cd "$ROOT" && ip netns exec "$ns" node bench/upload/upload.mjs "http://$host_ip:$port" "$object" "$size")"
  tx1="$(counter tx_bytes)"; rx1="$(counter rx_bytes)"
  local stored
  stored="$(stat -c %s "$storage/objects/$object" 2>/dev/null || echo 0)"
  [ "$stored" = "$size" ] || die "$label: the server holds $stored bytes, not $size"

  # The reference over the same link: one plain POST of as many bytes.
  local plain_object="$conversation/$(cat /proc/sys/kernel/random/uuid)/$(cat /proc/sys/kernel/random/uuid).bin"
  local ptx0 prx0 plain
  ptx0="$(counter tx_bytes)"; prx0="$(counter rx_bytes)"
  plain="$(ip netns exec "$ns" curl -sS -o /dev/null -w '%{http_code} %{time_total}' -X POST \
    -H "apikey: $BENCH_APIKEY" -H "authorization: Bearer $BENCH_TOKEN" -H 'Expect:' \
    -H 'content-type: application/octet-stream' --data-binary @"$plain_file" \
    "http://$host_ip:$port/storage/v1/object/attachments/$plain_object")"
  [ "${plain%% *}" = 200 ] || die "$label: the plain upload was answered ${plain%% *}"
  local plain_wire=$(( $(counter tx_bytes) - ptx0 + $(counter rx_bytes) - prx0 ))

  OUT="$out" UP=$((tx1 - tx0)) DOWN=$((rx1 - rx0)) RATE="$rate" LABEL="$label" \
  PLAIN_SECONDS="${plain#* }" PLAIN_WIRE="$plain_wire" node --input-type=module -e '
    const { boardFigure } = await import(process.env.FIGURES_MODULE);
    const r = JSON.parse(process.env.OUT);
    const up = Number(process.env.UP), down = Number(process.env.DOWN), rate = Number(process.env.RATE);
    const plainSeconds = Number(process.env.PLAIN_SECONDS), plainWire = Number(process.env.PLAIN_WIRE);
    const mbit = (r.size * 8) / r.seconds / 1e6;
    const use = rate > 0 ? `${((r.size * 8) / r.seconds / rate * 100).toFixed(1)} % of the link` : "unshaped";
    const reqs = Object.entries(r.requests).filter(([, n]) => n > 0).map(([m, n]) => `${n} ${m}`).join(", ");
    const label = process.env.LABEL;
    console.log(`${label.padEnd(34)} ${r.seconds.toFixed(2).padStart(8)} s  ${mbit.toFixed(2).padStart(8)} Mbit/s  ${use}`);
    console.log(`${"".padEnd(34)} on the wire: ${(up / r.size).toFixed(4)} × file size up, ${((up + down) / r.size).toFixed(4)} × both ways; requests: ${reqs}; retries: ${r.retries}`);
    console.log(`${"  one plain POST (curl)".padEnd(34)} ${plainSeconds.toFixed(2).padStart(8)} s  ${((r.size * 8) / plainSeconds / 1e6).toFixed(2).padStart(8)} Mbit/s; on the wire ${(plainWire / r.size).toFixed(4)} × file size both ways`);
    const mib = `${(r.size / 1048576).toFixed(0)} MiB`;
    boardFigure({ figure: `${mib} upload, ${label}`, value: r.seconds, unit: "s", better: "lower",
                  reference: "one plain POST (curl)", referenceValue: plainSeconds });
    boardFigure({ figure: `wire bytes ÷ file, ${label}`, value: (up + down) / r.size, unit: "×", better: "lower",
                  reference: "one plain POST (curl)", referenceValue: plainWire / r.size });
  '
}

log "uploading $mib MiB; the client's TCP congestion control is $cc"
run "plain link (veth)" 0
# This kernel has no netem: linkemu.py carries the packets between two TUN devices instead,
# 300 ms each way (the 600 ms round trip), 2 Mbit/s each way, 1 % loss each way, a queue of
# half a second. The client reaches the same server address through it.
ip tuntap add dev "$server_tun" mode tun
ip addr add "$server_tun_ip/32" dev "$server_tun"
ip link set "$server_tun" up
ip route add "$client_tun_ip/32" dev "$server_tun"
ip netns exec "$ns" ip tuntap add dev "$client_tun" mode tun
ip -n "$ns" addr add "$client_tun_ip/32" dev "$client_tun"
ip -n "$ns" link set "$client_tun" up
/usr/bin/python3 "$ROOT/bench/upload/linkemu.py" "$ns" "$client_tun" "$server_tun" 300 2000000 0.01 500 &
link_pid=$!
sleep 0.5
ip -n "$ns" route replace "$host_ip/32" dev "$client_tun" src "$client_tun_ip"
counter_if="$client_tun"
run "satellite (600 ms, 2 Mbit/s, 1 % loss)" 2000000
