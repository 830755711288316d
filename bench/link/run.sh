#!/usr/bin/env bash
# The product's figures on satellite links, and the chaos test's long form.
#
#   bench/link/run.sh [--quick] [profile…]    figures per profile (geo, bgan, leo; all by default)
#   bench/link/run.sh chaos                   the chaos test's long form (GEO, 900 messages)
#
# TESSIVO_LINK_UPLOAD_MIB sets the large file's size (20 MiB, 1 with --quick). Needs root;
# see tests/link/README.md. Prints the figures and the lines bench/board reads.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
# A cluster apart from the one ./test's stage 75 uses, so both may run at once.
export TESSIVO_LINK_CLUSTER="${TESSIVO_LINK_CLUSTER:-link-bench}"
if [ "${1:-}" = chaos ]; then
  exec env TESSIVO_CHAOS_FORM=long "$ROOT/tests/link/run.sh" tests/link/playwright.config.ts chaos
fi
if [ "${1:-}" = --quick ]; then export TESSIVO_LINK_QUICK=1; shift; fi
if [ $# -gt 0 ]; then TESSIVO_LINK_PROFILES="$(IFS=,; echo "$*")"; export TESSIVO_LINK_PROFILES; fi
exec "$ROOT/tests/link/run.sh" bench/link/playwright.config.ts
