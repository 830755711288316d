#!/usr/bin/env bash
# Database figures: conversation_overview, a latest-messages page and send_message, each run
# as a signed-in member under the row-level policies, with pgbench on a seeded database in
# the test cluster (database "tessivo_bench"; port TESSIVO_TEST_PG_PORT). Beside them, in
# the same run, the plain PostgreSQL they are compared with: the same page read by the
# superuser without policies, and the message row inserted straight.
#
#   bench/database/run.sh [seconds per figure, default 10]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
. "$ROOT/scripts/lib.sh"
. "$ROOT/bench/figures.sh"
here="$ROOT/bench/database"
seconds="${1:-10}"

pg_start test "${TESSIVO_TEST_PG_PORT:-55442}"
trap 'pg_stop test' EXIT
db=tessivo_bench
quiet=(env PGOPTIONS="-c client_min_messages=warning")
"${quiet[@]}" psql -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -q \
  -c "drop database if exists $db with (force)" -c "create database $db" >/dev/null
url="postgresql://postgres:${PG_PASSWORD}@127.0.0.1:${PG_PORT}/$db"
for migration in "$ROOT"/backend/sql/*.sql; do
  "${quiet[@]}" psql "$url" -q -v ON_ERROR_STOP=1 --single-transaction -f "$migration" >/dev/null
done
log "seeding"
"${quiet[@]}" psql "$url" -q -v ON_ERROR_STOP=1 -f "$here/seed.sql" >/dev/null
me="$(psql "$url" -tAc "select md5('person1')::uuid")"

# pgbench <script> <clients>: prints the figure; leaves TPS and LATENCY (ms) behind.
run_pgbench() {
  local script="$1" clients="$2" result
  result="$("$PG_BIN/pgbench" -n -h 127.0.0.1 -p "$PG_PORT" -U postgres -c "$clients" -j "$clients" \
    -T "$seconds" -D me="$me" -f "$here/$script.sql" -r "$db" 2>&1)"
  TPS="$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' <<<"$result")"
  LATENCY="$(sed -n 's/^latency average = \([0-9.]*\) ms$/\1/p' <<<"$result")"
  [ -n "$TPS" ] || die "pgbench $script failed: $result"
  printf '%-16s %d client(s): %8.0f transactions/s, average latency %s ms\n' "$script" "$clients" "$TPS" "$LATENCY"
}

declare -A tps
for script in overview latest_page latest_page_raw send_message insert_raw; do
  for clients in 1 2; do
    run_pgbench "$script" "$clients"
    tps[$script.$clients]="$TPS"
  done
done
for clients in 1 2; do
  board_figure "conversation_overview, $clients client(s)" "${tps[overview.$clients]}" "tx/s" higher
  board_figure "latest page under the policies, $clients client(s)" "${tps[latest_page.$clients]}" "tx/s" higher \
    "the same read as superuser, no policies" "${tps[latest_page_raw.$clients]}"
  board_figure "send_message, $clients client(s)" "${tps[send_message.$clients]}" "tx/s" higher \
    "a plain insert of the row" "${tps[insert_raw.$clients]}"
done
shape="$(psql "$url" -qtA <<SQL
set role authenticated;
select set_config('request.jwt.claims', '{"sub": "$me"}', false) \\g /dev/null
select count(*) || ' conversations, ' || sum(unread_count) || ' unread messages' from conversation_overview();
SQL
)"
printf 'overview of person 1: %s\n' "$shape"
