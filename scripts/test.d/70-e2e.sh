# End-to-end tests: Playwright drives Debian's Chromium against the interface built by
# stage 05 (served from dist/ on TESSIVO_TEST_WEB_PORT with the host's policy) and the
# backend that stage 40 started. `./test 40 70` runs just these with their backend;
# TESSIVO_E2E_ONLY="outbox upload" narrows them to the test files whose names begin with
# those words.
only=()
for word in ${TESSIVO_E2E_ONLY:-}; do only+=("tests/e2e/$word"); done
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npx playwright test --config tests/e2e/playwright.config.ts "${only[@]}"
