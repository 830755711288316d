#!/usr/bin/env bash
# Run by stage 75 inside a fresh network namespace (unshare --net): brings up loopback and a
# veth pair, starts PostgreSQL, Janus (media on the veth) and the backend on the test ports,
# runs the command given, and stops them again.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
. scripts/lib.sh

ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.255.0.1/24 dev v0
ip link set v0 up
ip link set v1 up

ensure_profile test "http://127.0.0.1:${TESSIVO_TEST_BACKEND_PORT}" "ws://127.0.0.1:${TESSIVO_TEST_JANUS_WS_PORT}"
pg_start calls "$TESSIVO_TEST_PG_PORT"
stop_all() { backend_stop 2>/dev/null || true; janus_stop; pg_stop calls; }
trap stop_all EXIT
pg_recreate_db
backend_migrate
TESSIVO_JANUS_INTERFACE=v0 TESSIVO_JANUS_RECLAIM_TIMEOUT="${TESSIVO_JANUS_RECLAIM_TIMEOUT:-8}" \
  janus_start calls "$TESSIVO_TEST_JANUS_WS_PORT" "$TESSIVO_TEST_JANUS_ADMIN_PORT" \
  "$TESSIVO_TEST_JANUS_RTP_PORTS" "$TESSIVO_TEST_BACKEND_PORT"
export TESSIVO_EMAIL_INTERVAL=3
backend_start calls "$TESSIVO_TEST_BACKEND_PORT"
export TESSIVO_TEST_BACKEND_URL="http://127.0.0.1:${TESSIVO_TEST_BACKEND_PORT}"
export TESSIVO_TEST_DATABASE_URL="$DATABASE_URL"
export TESSIVO_TEST_JANUS_ADMIN_URL="$JANUS_ADMIN_URL" TESSIVO_TEST_JANUS_WS_URL="$JANUS_WS_URL"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 "$@"
