#!/usr/bin/env bash
# Realtime figures of one client: the interface's directory and live side in Chromium, in a
# network namespace of its own, against a backend of its own.
#
#   bench/realtime/client.sh [idle seconds, default 300] [outage seconds, default 60]
#                            [messages missed per outage, default 40] [outages, default 3]
#
# 1. Idle: bytes per second both ways with the directory and one conversation open and
#    nothing happening, counted at the client's interface (IP packets) and at its WebSocket.
# 2. Catch-up: the client then reaches the backend through linkemu.py (600 ms round trip,
#    2 Mbit/s each way, TESSIVO_BENCH_LOSS loss, default 0); the link goes down for the
#    outage while messages arrive, comes back, and the time until every missed message is
#    in the device copy of the open conversation is printed, with where it went.
#
# Needs root (namespaces, TUN devices) and a built backend ($TESSIVO_BACKEND_BIN works);
# uses the test cluster on TESSIVO_TEST_PG_PORT with a database of its own and a backend
# on TESSIVO_TEST_BACKEND_PORT; everything is removed at the end.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
. "$ROOT/scripts/lib.sh"
idle="${1:-300}" outage="${2:-60}" messages="${3:-40}" rounds="${4:-3}"
loss="${TESSIVO_BENCH_LOSS:-0}"
port="${TESSIVO_TEST_BACKEND_PORT:-55421}"
origin="http://127.0.0.1:${TESSIVO_TEST_WEB_PORT:-55481}"
ns=tessivo-rt-client
host_if=trc-host
ns_if=trc-client
host_ip=10.231.79.1
client_ip=10.231.79.2
server_tun=trc-sat-server
client_tun=trc-sat-client
server_tun_ip=10.231.80.1
client_tun_ip=10.231.80.2
[ "$(id -u)" -eq 0 ] || die "run as root: it makes a network namespace and an emulated link"
[ -x "$BACKEND_BIN" ] || die "build the backend first (./test builds it)"
[ -d "$ROOT/node_modules/playwright-core" ] || die "run npm ci first"

ensure_profile test "http://$host_ip:$port"
pg_start test "${TESSIVO_TEST_PG_PORT:-55442}"
work="$(mktemp -d)"
backend_pid= link_pid=
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  [ -n "$link_pid" ] && kill "$link_pid" 2>/dev/null && wait "$link_pid" 2>/dev/null
  ip link del "$server_tun" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  ip link del "$host_if" 2>/dev/null || true
  rm -rf "$work"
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

db=tessivo_rtclient
quiet=(env PGOPTIONS="-c client_min_messages=warning")
"${quiet[@]}" psql -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -q \
  -c "drop database if exists $db with (force)" -c "create database $db" >/dev/null
url="postgresql://postgres:${PG_PASSWORD}@127.0.0.1:${PG_PORT}/$db"
TESSIVO_DATABASE_URL="$url" TESSIVO_AUTHENTICATOR_PASSWORD="$TESSIVO_DB_PASSWORD" "$BACKEND_BIN" admin migrate >/dev/null
id_of() { psql "$url" -tAc "select md5('rt-client-$1')::uuid"; }
ann="$(id_of ann)" bob="$(id_of bob)" channel="$(id_of channel)"
# Ann is in a channel with Bob and has three direct conversations; the channel holds a few
# messages, so its timeline opens with content.
"${quiet[@]}" psql "$url" -q -v ON_ERROR_STOP=1 >/dev/null <<SQL
insert into auth.users (id, email, encrypted_password, raw_user_meta_data)
select md5('rt-client-' || n)::uuid, n || '@bench.test', 'x', jsonb_build_object('display_name', initcap(n))
from unnest(array['ann', 'bob', 'carl', 'dora', 'eve']) n;
insert into conversations (id, kind, name, created_by) values ('$channel', 'channel', 'bridge-watch', '$bob');
insert into conversation_members (conversation_id, user_id, role) values ('$channel', '$bob', 'owner')
on conflict do nothing;
insert into conversation_members (conversation_id, user_id, role) values ('$channel', '$ann', 'member');
select private.create_dm('$ann', md5('rt-client-' || n)::uuid) from unnest(array['bob', 'carl', 'dora']) n;
insert into messages (id, conversation_id, sender_id, body, created_at)
select gen_random_uuid(), '$channel', '$bob', 'earlier ' || i, now() - make_interval(mins => 10 - i)
from generate_series(1, 5) i;
SQL

TESSIVO_LISTEN="$host_ip:$port" \
TESSIVO_DATABASE_URL="postgresql://authenticator:${TESSIVO_DB_PASSWORD}@127.0.0.1:${PG_PORT}/$db" \
TESSIVO_STORAGE_DIR="$work" TESSIVO_JWT_SECRET="$TESSIVO_JWT_SECRET" \
TESSIVO_PUBLISHABLE_KEY="$TESSIVO_PUBLISHABLE_KEY" TESSIVO_ALLOWED_ORIGINS="$origin" \
  "$BACKEND_BIN" serve >"$work/backend.log" 2>&1 &
backend_pid=$!
for _ in $(seq 1 100); do curl -fsS "http://$host_ip:$port/health" >/dev/null 2>&1 && break; sleep 0.1; done

# The emulated link for the catch-up; the client uses it only once its route is switched.
ip tuntap add dev "$server_tun" mode tun
ip addr add "$server_tun_ip/32" dev "$server_tun"
ip link set "$server_tun" up
ip route add "$client_tun_ip/32" dev "$server_tun"
ip netns exec "$ns" ip tuntap add dev "$client_tun" mode tun
ip -n "$ns" addr add "$client_tun_ip/32" dev "$client_tun"
ip -n "$ns" link set "$client_tun" up
/usr/bin/python3 "$ROOT/bench/upload/linkemu.py" "$ns" "$client_tun" "$server_tun" 300 2000000 "$loss" 500 &
link_pid=$!

# Chromium runs in the client's namespace; Playwright talks to it over its pipes.
cat >"$work/chromium" <<EOF
#!/bin/sh
exec ip netns exec $ns /usr/bin/chromium "\$@"
EOF
chmod +x "$work/chromium"

log "client: idle ${idle}s, then $rounds outages of ${outage}s with $messages messages each (loss $loss)"
cd "$ROOT"
BENCH_BACKEND="http://$host_ip:$port" BENCH_APIKEY="$TESSIVO_PUBLISHABLE_KEY" BENCH_ORIGIN="$origin" \
BENCH_TOKEN="$(access_token "$ann" 7200)" BENCH_ANN="$ann" BENCH_BOB="$bob" BENCH_CHANNEL="$channel" \
BENCH_DATABASE="$url" BENCH_NS="$ns" BENCH_NS_IF="$ns_if" BENCH_HOST_IP="$host_ip" \
BENCH_CLIENT_TUN="$client_tun" BENCH_CLIENT_TUN_IP="$client_tun_ip" BENCH_LINK_PID="$link_pid" \
BENCH_CHROMIUM="$work/chromium" \
  node bench/realtime/client.mjs --idle "$idle" --outage "$outage" --messages "$messages" --rounds "$rounds"
