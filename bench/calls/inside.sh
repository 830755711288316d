#!/usr/bin/env bash
# bench/calls/run.sh, inside its network namespace ("server"): loopback and a veth pair for
# the plain link; a second namespace ("client") joined to this one by two TUN devices and
# linkemu.py for the satellite link, with small TCP relays so the client's browser reaches
# the backend and Janus on 127.0.0.1 as the program does, only through the emulated link.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"
. scripts/lib.sh
seconds="$1" setups="$2"
client_ns=tessivo-calls-bench
server_tun=tcb-server client_tun=tcb-client
server_ip=10.231.81.1 client_ip=10.231.81.2
rate="${TESSIVO_BENCH_RATE:-256000}" loss="${TESSIVO_BENCH_LOSS:-0}"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  backend_stop 2>/dev/null || true
  janus_stop
  pg_stop calls
  ip netns del "$client_ns" 2>/dev/null || true
}
trap cleanup EXIT

ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.255.0.1/24 dev v0
ip link set v0 up
ip link set v1 up

ip netns del "$client_ns" 2>/dev/null || true
ip netns add "$client_ns"
ip -n "$client_ns" link set lo up
ip tuntap add dev "$server_tun" mode tun
ip addr add "$server_ip/32" dev "$server_tun"
ip link set "$server_tun" up
ip route add "$client_ip/32" dev "$server_tun"
ip netns exec "$client_ns" ip tuntap add dev "$client_tun" mode tun
ip -n "$client_ns" addr add "$client_ip/32" dev "$client_tun"
ip -n "$client_ns" link set "$client_tun" up
ip -n "$client_ns" route add "$server_ip/32" dev "$client_tun"
# 300 ms each way (600 ms round trip), the rate each way, the loss, a queue of half a second.
/usr/bin/python3 bench/upload/linkemu.py "$client_ns" "$client_tun" "$server_tun" 300 "$rate" "$loss" 500 &
pids+=($!)

ensure_profile test "http://127.0.0.1:${TESSIVO_TEST_BACKEND_PORT}" "ws://127.0.0.1:${TESSIVO_TEST_JANUS_WS_PORT}"
pg_start calls "$TESSIVO_TEST_PG_PORT"
pg_recreate_db
backend_migrate
# Janus gathers on the veth (plain link) and on the TUN device (the satellite link).
TESSIVO_JANUS_INTERFACE="v0,$server_tun" TESSIVO_JANUS_DEBUG_LEVEL=3 \
  janus_start calls "$TESSIVO_TEST_JANUS_WS_PORT" "$TESSIVO_TEST_JANUS_ADMIN_PORT" \
  "$TESSIVO_TEST_JANUS_RTP_PORTS" "$TESSIVO_TEST_BACKEND_PORT"
export TESSIVO_EMAIL_INTERVAL=0
backend_start calls "$TESSIVO_TEST_BACKEND_PORT"

# The relays: in the client namespace, 127.0.0.1:<port> goes to the server end of the link;
# there, the link's address goes on to 127.0.0.1:<port>.
ports="$TESSIVO_TEST_BACKEND_PORT,$TESSIVO_TEST_JANUS_WS_PORT"
node bench/calls/relay.mjs "$server_ip" 127.0.0.1 "$ports" &
pids+=($!)
ip netns exec "$client_ns" node bench/calls/relay.mjs 127.0.0.1 "$server_ip" "$ports" &
pids+=($!)
sleep 0.5

# The satellite browser starts in the client namespace; Playwright drives it over its pipes.
wrapper="$LOCAL/calls/chromium-in-client-ns"
printf '#!/bin/sh\nexec ip netns exec %s /usr/bin/chromium "$@"\n' "$client_ns" > "$wrapper"
chmod +x "$wrapper"

BENCH_SECONDS="$seconds" BENCH_SETUPS="$setups" BENCH_SATELLITE_CHROMIUM="$wrapper" \
BENCH_LINK="600 ms round trip, $rate bit/s each way, loss $loss" \
  node bench/calls/calls.mjs
