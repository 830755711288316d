// The call tests: browsers with a fake microphone, the real backend and a real Janus. They
// run inside a network namespace of their own (scripts/test.d/75-calls.sh), where Janus and
// the browsers reach each other over a veth pair and no media leaves the sandbox.

import { defineConfig } from '@playwright/test';
import { resolve } from 'node:path';
import { baseURL, repoRoot } from '../env';

export default defineConfig({
  testDir: '.',
  testMatch: '**/*.spec.ts',
  outputDir: resolve(repoRoot, 'build/e2e/calls-results'),
  globalSetup: '../global-setup.ts',
  timeout: 120_000,
  expect: { timeout: 20_000 },
  fullyParallel: false,
  forbidOnly: true,
  retries: 0,
  workers: 1,
  reporter: [['list']],
  use: { baseURL, trace: 'retain-on-failure' },
  projects: [{ name: 'chromium', use: { browserName: 'chromium' } }],
});
