// End-to-end tests: Debian's Chromium (never a downloaded browser) against the built
// interface served like the desktop host serves it, and the local backend that stage 40
// of ./test starts. With TESSIVO_E2E_CDP_URL set, the specs drive a running desktop host
// over its remote-debugging port instead (see env.ts).

import { defineConfig } from '@playwright/test';
import { resolve } from 'node:path';
import { baseURL, chromiumLaunchOptions, repoRoot } from './env';

export default defineConfig({
  testDir: '.',
  testMatch: '**/*.spec.ts',
  // The call tests need a network namespace of their own (stage 75, calls/playwright.config.ts).
  testIgnore: 'calls/**',
  outputDir: resolve(repoRoot, 'build/e2e/results'),
  globalSetup: './global-setup.ts',
  timeout: 60_000,
  expect: { timeout: 10_000 },
  fullyParallel: false,
  forbidOnly: true,
  retries: 0,
  // The machine is shared; one worker keeps the run light. Raise it for a local run.
  workers: Number(process.env.TESSIVO_E2E_WORKERS || 1),
  reporter: [['list']],
  use: {
    baseURL,
    launchOptions: chromiumLaunchOptions,
    trace: 'retain-on-failure',
    screenshot: 'only-on-failure',
  },
  projects: [{ name: 'chromium', use: { browserName: 'chromium' } }],
});
