#!/usr/bin/env bash
# Realtime figures: thousands of WebSocket clients on loopback, each the change feed of one
# member, while messages are inserted into their conversations. Uses the test cluster
# (port TESSIVO_TEST_PG_PORT, database "tessivo_rtbench") and a backend of its own on
# TESSIVO_TEST_BACKEND_PORT.
#
#   bench/realtime/run.sh [clients, default 10000] [members per conversation, default 50]
#                         [messages per second, default 400] [seconds, default 20]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
. "$ROOT/scripts/lib.sh"
clients="${1:-10000}" members="${2:-50}" rate="${3:-400}" seconds="${4:-20}"
port="${TESSIVO_TEST_BACKEND_PORT:-55421}"

cmake -S "$ROOT/bench/realtime" -B "$ROOT/build/bench-realtime" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build/bench-realtime" >/dev/null
[ -x "$BACKEND_BIN" ] || die "build the backend first (./test or ./run)"

ensure_profile test "http://127.0.0.1:$port"
pg_start test "${TESSIVO_TEST_PG_PORT:-55442}"
db=tessivo_rtbench
quiet=(env PGOPTIONS="-c client_min_messages=warning")
"${quiet[@]}" psql -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -q \
  -c "drop database if exists $db with (force)" -c "create database $db" >/dev/null
url="postgresql://postgres:${PG_PASSWORD}@127.0.0.1:${PG_PORT}/$db"
TESSIVO_DATABASE_URL="$url" TESSIVO_AUTHENTICATOR_PASSWORD="$TESSIVO_DB_PASSWORD" "$BACKEND_BIN" admin migrate >/dev/null
log "seeding $clients users in conversations of $members"
"${quiet[@]}" psql "$url" -q -v ON_ERROR_STOP=1 -v users="$clients" -v members="$members" \
  -f "$ROOT/bench/realtime/seed.sql" >/dev/null
work="$(mktemp -d)"
psql "$url" -tAc "select id from auth.users order by email" > "$work/users"
psql "$url" -tAc "select c.id || ' ' || c.created_by || ' ' || count(*) from public.conversations c
                  join public.conversation_members m on m.conversation_id = c.id group by c.id" -F' ' > "$work/conversations"

ulimit -n 20000
mkdir -p "$LOCAL/bench"
TESSIVO_LISTEN="127.0.0.1:$port" \
TESSIVO_DATABASE_URL="postgresql://authenticator:${TESSIVO_DB_PASSWORD}@127.0.0.1:${PG_PORT}/$db" \
TESSIVO_STORAGE_DIR="$work" TESSIVO_JWT_SECRET="$TESSIVO_JWT_SECRET" TESSIVO_PUBLISHABLE_KEY="$TESSIVO_PUBLISHABLE_KEY" \
  "$BACKEND_BIN" serve >"$LOCAL/bench/realtime-backend.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; pg_stop test; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break; sleep 0.1; done

log "$clients clients, $rate messages/s for ${seconds}s (server pid $server)"
"$ROOT/build/bench-realtime/load" --port "$port" --key "$TESSIVO_PUBLISHABLE_KEY" --secret "$TESSIVO_JWT_SECRET" \
  --users "$work/users" --conversations "$work/conversations" --pid "$server" --database "$url" \
  --clients "$clients" --rate "$rate" --seconds "$seconds"
