# The desktop host itself: the real executable under a virtual display, driven over
# Qt WebEngine's remote-debugging port (host/tests/smoke.spec.ts). It leaves a
# screenshot of the window at build/host-smoke/window.png.
export TESSIVO_TEST_HOST_PORT="${TESSIVO_TEST_HOST_PORT:-55483}"
export TESSIVO_TEST_HOST_DEBUG_PORT="${TESSIVO_TEST_HOST_DEBUG_PORT:-55484}"
TESSIVO_HOST_BIN="$TESSIVO_BUILD/native/host/velmora-quessa-tessivo" \
  xvfb-run -a -s "-screen 0 1600x900x24" \
  npx playwright test --config host/tests/playwright.config.ts
