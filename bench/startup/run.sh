#!/usr/bin/env bash
# Startup figures of the interface: the time from navigation to the cached conversation
# painted (in Debian's Chromium and in the desktop host), the gzip size of the main
# bundle, and the host's memory with a 1,000-message conversation open.
#
#   bench/startup/run.sh [rounds, default 10] [--no-host]
#
# Runs on the test profile's cluster (port TESSIVO_TEST_PG_PORT) with a database of its
# own and a backend on TESSIVO_TEST_BACKEND_PORT (the address the interface of ./test is
# built for, so do not run it beside ./test in the same checkout); builds the interface,
# and the host when build/native is configured (the host's figures are skipped, with a
# word, without it). Prints figures; never fails on timing.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"
. "$ROOT/scripts/lib.sh"
rounds="${1:-10}"
with_host=1
[ "${2:-}" = --no-host ] && with_host=0
port="${TESSIVO_TEST_BACKEND_PORT:-55421}"
web_port="${TESSIVO_TEST_WEB_PORT:-55481}"
[ -x "$BACKEND_BIN" ] || die "build the backend first (./test builds it), or set TESSIVO_BACKEND_BIN"
free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'
}
host_port="$(free_port)"
host_debug_port="$(free_port)"

# The same settings ./test builds with (its update server and media server ports), so the
# interface and the host built here are the ones ./test builds.
export TESSIVO_TEST_UPDATE_PORT="${TESSIVO_TEST_UPDATE_PORT:-$((web_port + 1))}"
ensure_profile test "http://127.0.0.1:$port" "ws://127.0.0.1:${TESSIVO_TEST_JANUS_WS_PORT:-$((web_port + 7))}"
log "building the interface"
build_interface
host_bin=""
if [ "$with_host" -eq 1 ] && [ -f "$ROOT/build/native/CMakeCache.txt" ]; then
  log "building the host (it stores the interface just built)"
  cmake --build "$ROOT/build/native" --target velmora-quessa-tessivo >/dev/null
  host_bin="$ROOT/build/native/host/velmora-quessa-tessivo"
fi

pg_start test "${TESSIVO_TEST_PG_PORT:-55442}"
backend_pid=
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  pg_stop test
}
trap cleanup EXIT

db=tessivo_startup_bench
quiet=(env PGOPTIONS="-c client_min_messages=warning")
"${quiet[@]}" psql -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -q \
  -c "drop database if exists $db with (force)" -c "create database $db" >/dev/null
url="postgresql://postgres:${PG_PASSWORD}@127.0.0.1:${PG_PORT}/$db"
TESSIVO_DATABASE_URL="$url" TESSIVO_AUTHENTICATOR_PASSWORD="$TESSIVO_DB_PASSWORD" "$BACKEND_BIN" admin migrate >/dev/null
log "seeding"
accounts="$(TESSIVO_DATABASE_URL="$url" "$BACKEND_BIN" admin seed-demo)"
password="$(printf '%s\n' "$accounts" | awk '$1 == "ada@demo.tessivo.example" { print $2 }')"
[ -n "$password" ] || die "admin seed-demo printed no password for the demo account"
ada="$(psql "$url" -tAc "select id from auth.users where email = 'ada@demo.tessivo.example'")"
ben="$(psql "$url" -tAc "select id from auth.users where email = 'ben@demo.tessivo.example'")"
"${quiet[@]}" psql "$url" -q -v ada="$ada" -v ben="$ben" -f "$ROOT/bench/startup/seed.sql" >/dev/null
"${quiet[@]}" psql "$url" -q -c "vacuum analyze" >/dev/null

storage="$LOCAL/test/startup-bench-storage"
mkdir -p "$storage"
TESSIVO_LISTEN="127.0.0.1:$port" \
TESSIVO_DATABASE_URL="postgresql://authenticator:${TESSIVO_DB_PASSWORD}@127.0.0.1:${PG_PORT}/$db" \
TESSIVO_STORAGE_DIR="$storage" TESSIVO_JWT_SECRET="$TESSIVO_JWT_SECRET" \
TESSIVO_PUBLISHABLE_KEY="$TESSIVO_PUBLISHABLE_KEY" TESSIVO_ATTEMPTS_PER_CLIENT=100000 \
TESSIVO_ALLOWED_ORIGINS="http://127.0.0.1:$web_port,http://127.0.0.1:$host_port" \
  "$BACKEND_BIN" serve >"$LOCAL/test/startup-bench-backend.log" 2>&1 &
backend_pid=$!
for _ in $(seq 1 100); do curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break; sleep 0.1; done

# The host needs a display; a virtual one unless there is one.
runner=()
if [ -n "$host_bin" ] && [ -z "${DISPLAY:-}" ]; then runner=(xvfb-run -a -s "-screen 0 1600x900x24"); fi
STARTUP_EMAIL=ada@demo.tessivo.example STARTUP_PASSWORD="$password" \
STARTUP_WEB_PORT="$web_port" STARTUP_HOST_PORT="$host_port" STARTUP_HOST_DEBUG_PORT="$host_debug_port" \
STARTUP_HOST_BIN="$host_bin" STARTUP_ROUNDS="$rounds" \
  "${runner[@]}" node "$ROOT/bench/startup/run.mjs"
