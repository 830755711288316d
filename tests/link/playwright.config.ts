// Specs with clients behind an emulated poor link (tests/link/run.sh runs them, as root).
// Each spec launches its own Chromium inside the clients' network namespaces and starts
// its own backend, so nothing here is shared with the other end-to-end specs.

import { defineConfig } from '@playwright/test';
import { resolve } from 'node:path';
import { repoRoot } from '../e2e/env';

export default defineConfig({
  testDir: '.',
  testMatch: '**/*.spec.ts',
  outputDir: resolve(repoRoot, 'build/link/results'),
  timeout: 20 * 60_000,
  expect: { timeout: 30_000 },
  fullyParallel: false,
  forbidOnly: true,
  retries: 0,
  workers: 1,
  reporter: [['list']],
});
