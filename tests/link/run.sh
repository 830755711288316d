#!/usr/bin/env bash
# Runs Playwright specs that put clients behind an emulated poor link (tests/link/ for the
# tests, bench/link/ for the figures), with what they need around them: a PostgreSQL
# cluster of their own (.local/pg/$TESSIVO_LINK_CLUSTER, "link" unless set, on a free port:
# the specs restart it), a fresh database with the migrations, and the settings the specs
# read. The specs start and kill their own backend. Runs at the same time need clusters of
# their own.
#
#   tests/link/run.sh <playwright config> [playwright arguments…]
#
# Needs root (network namespaces, TUN devices) and a built backend (TESSIVO_BACKEND_BIN
# or build/native). Stops the cluster at the end.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
. "$ROOT/scripts/lib.sh"
config="$1"; shift
[ "$(id -u)" -eq 0 ] || die "run as root: the link runs between network namespaces"
[ -x "$BACKEND_BIN" ] || die "build the backend first (./test builds it)"
[ -x /usr/bin/python3 ] || die "the link emulator needs python3"

# The media server's address too when ./test gives it, so the profile stays the one the
# interface was built with (the host's test checks its policy against it).
ensure_profile test "http://127.0.0.1:${TESSIVO_TEST_BACKEND_PORT:-55421}" \
  "${TESSIVO_TEST_JANUS_WS_PORT:+ws://127.0.0.1:$TESSIVO_TEST_JANUS_WS_PORT}"
port="${TESSIVO_LINK_PG_PORT:-$(node -e '
  const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });')}"
cluster="${TESSIVO_LINK_CLUSTER:-link}"
pg_start "$cluster" "$port"
trap 'pg_stop "$cluster"' EXIT
pg_recreate_db
backend_migrate >/dev/null

export TESSIVO_LINK_DATABASE_URL="$DATABASE_URL"
export TESSIVO_LINK_AUTHENTICATOR_URL="postgresql://authenticator:${TESSIVO_DB_PASSWORD}@127.0.0.1:${PG_PORT}/tessivo"
export TESSIVO_LINK_PG_DATA="$PG_DATA" TESSIVO_LINK_PG_BIN="$PG_BIN"
export TESSIVO_LINK_BACKEND_BIN="$BACKEND_BIN"
cd "$ROOT"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npx playwright test --config "$config" "$@"
