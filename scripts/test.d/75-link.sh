# Clients behind an emulated poor link (tests/link/): the chaos test's short form, with a
# PostgreSQL cluster and a backend of its own that it kills and restarts. Needs root for
# the network namespaces and TUN devices; without it the stage says so and passes (CI
# runs ./test as root). TESSIVO_LINK_ONLY="chaos" narrows it to the test files whose names
# begin so.
if [ "$(id -u)" -ne 0 ]; then
  log "stage 75 skipped: the emulated link needs root (network namespaces, TUN devices)"
else
  link_only=()
  for word in ${TESSIVO_LINK_ONLY:-}; do link_only+=("tests/link/$word"); done
  "$ROOT/tests/link/run.sh" tests/link/playwright.config.ts "${link_only[@]}"
fi
