import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Policy and function tests on a real PostgreSQL with the migrations applied. The database
// comes from TESSIVO_SQL_TEST_DATABASE_URL (a superuser connection); scripts/test.d sets it.
export default defineConfig({
  test: {
    root: fileURLToPath(new URL('.', import.meta.url)),
    include: ['**/*.test.ts'],
    environment: 'node',
    testTimeout: 20_000,
    hookTimeout: 30_000,
  },
});
