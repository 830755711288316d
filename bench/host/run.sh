#!/usr/bin/env bash
# Builds and runs the host's asset benchmark against dist/ (build the interface first).
# Extra arguments are files to store as well, e.g. a large binary in place of the
# inference runtime's WebAssembly modules until those are part of the build.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cmake -S "$ROOT" -B "$ROOT/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build/native" --target tessivo-host-bench >/dev/null
exec "$ROOT/build/native/host/tessivo-host-bench" "$ROOT/dist" "$@"
