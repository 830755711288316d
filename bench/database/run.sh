#!/usr/bin/env bash
# Database figures: conversation_overview, a latest-messages page and send_message, each run
# as a signed-in member under the row-level policies, with pgbench on a seeded database in
# the test cluster (database "tessivo_bench"; port TESSIVO_TEST_PG_PORT).
#
#   bench/database/run.sh [seconds per figure, default 10]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
. "$ROOT/scripts/lib.sh"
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

for script in overview latest_page send_message; do
  for clients in 1 2; do
    result="$("$PG_BIN/pgbench" -n -h 127.0.0.1 -p "$PG_PORT" -U postgres -c "$clients" -j "$clients" \
      -T "$seconds" -D me="$me" -f "$here/$script.sql" -r "$db" 2>&1)"
    tps="$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' <<<"$result")"
    latency="$(sed -n 's/^latency average = \(.*\)$/\1/p' <<<"$result")"
    printf '%-14s %d client(s): %8.0f transactions/s, average latency %s\n' "$script" "$clients" "$tps" "$latency"
  done
done
shape="$(psql "$url" -qtA <<SQL
set role authenticated;
select set_config('request.jwt.claims', '{"sub": "$me"}', false) \\g /dev/null
select count(*) || ' conversations, ' || sum(unread_count) || ' unread messages' from conversation_overview();
SQL
)"
printf 'overview of person 1: %s\n' "$shape"
