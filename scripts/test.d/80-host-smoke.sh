# The desktop host itself: the real executable under a virtual display, driven over
# Qt WebEngine's remote-debugging port (host/tests/smoke.spec.ts). It leaves a
# screenshot of the window at build/host-smoke/window.png. host/tests/update.spec.ts installs a
# signed update on a copy of it from an https server on TESSIVO_TEST_UPDATE_PORT (set by
# ./test; the test build's release address names it), with screenshots under
# build/host-update/. Then the end-to-end specs
# tagged @host run on hosts of their own, so the engine users get is tested too; they
# need the backend of stage 40 (`./test 40 80`).
# The host's two ports are free ones unless given, so that runs of several people on one
# machine never collide.
free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'
}
export TESSIVO_TEST_HOST_PORT="${TESSIVO_TEST_HOST_PORT:-$(free_port)}"
export TESSIVO_TEST_HOST_DEBUG_PORT="${TESSIVO_TEST_HOST_DEBUG_PORT:-$(free_port)}"
export TESSIVO_HOST_BIN="$TESSIVO_BUILD/native/host/velmora-quessa-tessivo"
xvfb-run -a -s "-screen 0 1600x900x24" npx playwright test --config host/tests/playwright.config.ts
if [ -n "${BACKEND_PID:-}" ]; then
  TESSIVO_E2E_ENGINE=host xvfb-run -a -s "-screen 0 1600x900x24" \
    npx playwright test --config tests/e2e/playwright.config.ts --grep @host
else
  log "end-to-end specs on the host not run: they need the backend of stage 40 (./test 40 80)"
fi
