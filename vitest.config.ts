import { defineConfig } from 'vitest/config';
import { artwork } from './assets/artwork/render.ts';

// Unit tests of the interface. They run in happy-dom; anything that needs a real
// engine (IndexedDB, workers, layout) is an end-to-end test under tests/e2e/.
export default defineConfig({
  plugins: [artwork()],
  test: {
    include: ['client/**/*.test.ts', 'tests/e2e/**/*.test.ts', 'assets/**/*.test.ts'],
    environment: 'happy-dom',
    restoreMocks: true,
  },
});
