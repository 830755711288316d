#!/usr/bin/env bash
# REST figures: requests per second and latency percentiles of tessivo-backend's
# /rest/v1/ on this machine, measured with wrk over loopback against a seeded database
# (bench/database/seed.sql: 200 people, 190 conversations, 285,000 messages) under the
# row-level policies, as a signed-in member:
#   - a simple read (one profile row by id), the kind of figure PostgREST publishes;
#   - the latest-messages page exactly as the client asks for it (51 rows with their
#     attachments, newest first);
#   - send_message with a new message id per request.
# Beside each, in the same run, the reference: the statements the server runs for the
# request, sent by pgbench straight to PostgreSQL with as many connections (what
# PostgreSQL alone does for the same work).
#
#   bench/rest/run.sh [seconds per figure, default 10] [connections, default 16]
#
# Uses the test cluster (port TESSIVO_TEST_PG_PORT) with its own database and a backend on
# TESSIVO_BENCH_BACKEND_PORT (default 55431); both are stopped at the end.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
. "$ROOT/scripts/lib.sh"
. "$ROOT/bench/figures.sh"
here="$ROOT/bench/rest"
seconds="${1:-10}"
connections="${2:-16}"
port="${TESSIVO_BENCH_BACKEND_PORT:-55431}"
command -v wrk >/dev/null || die "wrk is not installed (it is in APT_PACKAGES: run ./test once)"
[ -x "$BACKEND_BIN" ] || die "build the backend first (./test builds it)"

ensure_profile test "http://127.0.0.1:$port"
pg_start test "${TESSIVO_TEST_PG_PORT:-55442}"
backend_pid=
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  pg_stop test
}
trap cleanup EXIT

db=tessivo_rest_bench
quiet=(env PGOPTIONS="-c client_min_messages=warning")
"${quiet[@]}" psql -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -q \
  -c "drop database if exists $db with (force)" -c "create database $db" >/dev/null
url="postgresql://postgres:${PG_PASSWORD}@127.0.0.1:${PG_PORT}/$db"
TESSIVO_DATABASE_URL="$url" TESSIVO_AUTHENTICATOR_PASSWORD="$TESSIVO_DB_PASSWORD" "$BACKEND_BIN" admin migrate >/dev/null
log "seeding"
"${quiet[@]}" psql "$url" -q -v ON_ERROR_STOP=1 -f "$ROOT/bench/database/seed.sql" >/dev/null
"${quiet[@]}" psql "$url" -q -c "vacuum analyze" >/dev/null
me="$(psql "$url" -tAc "select md5('person1')::uuid")"
conversation="$(psql "$url" -tAc "select md5('conv1')::uuid")"

TESSIVO_LISTEN="127.0.0.1:$port" \
TESSIVO_DATABASE_URL="postgresql://authenticator:${TESSIVO_DB_PASSWORD}@127.0.0.1:${PG_PORT}/$db" \
TESSIVO_STORAGE_DIR="$LOCAL/test/bench-storage" TESSIVO_JWT_SECRET="$TESSIVO_JWT_SECRET" \
TESSIVO_PUBLISHABLE_KEY="$TESSIVO_PUBLISHABLE_KEY" \
  "$BACKEND_BIN" serve >"$LOCAL/test/bench-backend.log" 2>&1 &
backend_pid=$!
for _ in $(seq 1 100); do curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break; sleep 0.1; done

token="$(access_token "$me")"
headers=(-H "apikey: $TESSIVO_PUBLISHABLE_KEY" -H "Authorization: Bearer $token"
         -H "Accept-Profile: public" -H "Content-Profile: public" -H "Content-Type: application/json")
base="http://127.0.0.1:$port/rest/v1"
columns="id,conversation_id,sender_id,body,reply_to,client_sent_at,created_at,edited_at,deleted_at,message_attachments(id,storage_path,preview_path,file_name,mime_type,size_bytes)"

# Warm the catalogue and the prepared statements, and check the answers are right.
check() { curl -fsS "${headers[@]}" "$@" >/dev/null || die "request failed: $*"; }
check "$base/profiles?select=id,display_name&id=eq.$me"
rows="$(curl -fsS "${headers[@]}" "$base/messages?select=$columns&conversation_id=eq.$conversation&order=created_at.desc,id.desc&limit=51" |
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).length))')"
[ "$rows" = 51 ] || die "the latest page had $rows rows, not 51"

# summary <name> <wrk output>: prints the figure; leaves RPS behind.
summary() {
  local name="$1" out="$2"
  local p50 p90 p99 errors
  RPS="$(sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' <<<"$out")"
  p50="$(awk '$1=="50%"{print $2}' <<<"$out")"
  p90="$(awk '$1=="90%"{print $2}' <<<"$out")"
  p99="$(awk '$1=="99%"{print $2}' <<<"$out")"
  errors="$(sed -n 's/^ *Non-2xx or 3xx responses: *\([0-9]*\).*/\1/p' <<<"$out")"
  [ -z "$errors" ] || die "$name: $errors answers were not 2xx"
  printf '%-22s %4d conn: %8.0f requests/s   p50 %-9s p90 %-9s p99 %-9s\n' \
    "$name" "$connections" "$RPS" "$p50" "$p90" "$p99"
}

# reference <name> <script>: the same work through pgbench; leaves TPS behind.
reference() {
  local name="$1" script="$2" result
  result="$("$PG_BIN/pgbench" -n -h 127.0.0.1 -p "$PG_PORT" -U postgres -c "$connections" -j 2 \
    -T "$seconds" -D me="$me" -D conversation="$conversation" -f "$script" "$db" 2>&1)"
  TPS="$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' <<<"$result")"
  [ -n "$TPS" ] || die "pgbench $script failed: $result"
  printf '%-22s %4d conn: %8.0f transactions/s through pgbench\n' "$name" "$connections" "$TPS"
}

# figure <name> <wrk arguments…> -- <pgbench script>
figure() {
  local name="$1"; shift
  local args=()
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  summary "$name" "$(wrk -t2 -c"$connections" -d"${seconds}s" --latency "${headers[@]}" "${args[@]}")"
  reference "$name" "$2"
  board_figure "$name, $connections connections" "$RPS" "requests/s" higher \
    "the same statements through pgbench" "$TPS"
}

log "each figure runs ${seconds}s with $connections connections on 2 wrk threads, then as long through pgbench"
figure "simple read" "$base/profiles?select=id,display_name&id=eq.$me" -- "$here/profile_read.sql"
figure "latest page (51 rows)" \
  "$base/messages?select=$columns&conversation_id=eq.$conversation&order=created_at.desc,id.desc&limit=51" \
  -- "$here/latest_page.sql"
BENCH_CONVERSATION="$conversation" figure "send_message" -s "$here/send_message.lua" "$base/rpc/send_message" \
  -- "$here/send_message.sql"
sent="$(psql "$url" -tAc "select count(*) from messages where body = 'Bench message'")"
printf 'messages stored by send_message (both ways): %s\n' "$sent"
