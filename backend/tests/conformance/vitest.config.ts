import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Conformance tests: the real client libraries (supabase-js, tus-js-client) in Node
// against a running tessivo-backend and PostgreSQL. scripts/test.d/40-services.sh
// starts both and exports TESSIVO_TEST_BACKEND_URL, TESSIVO_PUBLISHABLE_KEY and
// TESSIVO_TEST_DATABASE_URL; run them with `./test 50`.
export default defineConfig({
  root: fileURLToPath(new URL('../../..', import.meta.url)),
  test: {
    include: ['backend/tests/conformance/**/*.test.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // Each file makes its own users, so files may run side by side.
    fileParallelism: true,
    maxWorkers: 2,
  },
});
