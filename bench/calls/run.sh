#!/usr/bin/env bash
# Call figures: bytes per second each participant sends and receives through Janus's
# AudioBridge, in speech and in silence, for rooms of 2, 4 and 8 people (with what a mesh of
# the same size would need), and the call set-up time from the press to "connected", on a
# plain link and through the satellite link emulator at 600 ms round trip.
#
#   bench/calls/run.sh [seconds measured per room, default 10] [set-ups per link, default 5]
#
# Everything runs inside a network namespace of the benchmark's own: PostgreSQL, the backend
# and Janus on the test ports, Chromium with a fake microphone playing speech or silence.
# For the satellite figures a second browser runs in another namespace and reaches the
# backend and Janus only through bench/upload/linkemu.py (TESSIVO_BENCH_RATE bit/s each way,
# default 256000; TESSIVO_BENCH_LOSS, default 0).
#
# Needs root (namespaces, TUN devices), a built backend ($TESSIVO_BACKEND_BIN works), npm ci.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
. "$ROOT/scripts/lib.sh"
[ "$(id -u)" -eq 0 ] || die "run as root: it makes network namespaces and an emulated link"
[ -x "$BACKEND_BIN" ] || die "build the backend first (./test builds it)"
[ -d "$ROOT/node_modules/playwright-core" ] || die "run npm ci first"
export TESSIVO_TEST_PG_PORT="${TESSIVO_TEST_PG_PORT:-55442}"
export TESSIVO_TEST_BACKEND_PORT="${TESSIVO_TEST_BACKEND_PORT:-55421}"
export TESSIVO_TEST_WEB_PORT="${TESSIVO_TEST_WEB_PORT:-55481}"
export TESSIVO_TEST_JANUS_WS_PORT="${TESSIVO_TEST_JANUS_WS_PORT:-55488}"
export TESSIVO_TEST_JANUS_ADMIN_PORT="${TESSIVO_TEST_JANUS_ADMIN_PORT:-55478}"
export TESSIVO_TEST_JANUS_RTP_PORTS="${TESSIVO_TEST_JANUS_RTP_PORTS:-55700-55799}"
exec unshare --net --fork -- bash "$ROOT/bench/calls/inside.sh" "${1:-10}" "${2:-5}"
