import { defineConfig } from '@playwright/test';

// The host smoke test: the real executable under a virtual display (run it with
// `xvfb-run -a`), driven over Qt WebEngine's remote-debugging port.
export default defineConfig({
  testDir: '.',
  testMatch: '*.spec.ts',
  outputDir: '../../build/host-smoke/test-results',
  workers: 1,
  fullyParallel: false,
  retries: 0,
  timeout: 120000,
  reporter: [['list']],
});
