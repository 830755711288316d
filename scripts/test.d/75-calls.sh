# Voice calls end to end: browsers with a fake microphone, the backend and Janus, all inside
# a network namespace of the stage's own, where Janus and the browsers reach each other over
# a veth pair (Janus never uses loopback for media) and no media leaves the sandbox. The
# namespace has its own PostgreSQL cluster ("calls"), backend and Janus on the test ports;
# everything stops with the namespace. `./test 75` runs just these.
if [ "$(id -u)" -ne 0 ]; then
  log "call tests skipped: a network namespace of their own needs root"
else
  unshare --net --fork -- bash "$ROOT/scripts/calls-in-netns.sh" \
    npx playwright test --config tests/e2e/calls/playwright.config.ts ${TESSIVO_CALLS_ONLY:-}
fi
