// The figures of the product on each satellite profile (bench/link/run.sh runs them as
// root through tests/link/run.sh). Profiles run one after another: each makes its own
// links, backend and browsers.

import { defineConfig } from '@playwright/test';
import { resolve } from 'node:path';
import { repoRoot } from '../../tests/e2e/env';

export default defineConfig({
  testDir: '.',
  testMatch: '**/*.spec.ts',
  outputDir: resolve(repoRoot, 'build/link/bench-results'),
  timeout: 3 * 60 * 60_000,
  fullyParallel: false,
  forbidOnly: true,
  retries: 0,
  workers: 1,
  reporter: [['list']],
});
