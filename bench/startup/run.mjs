/* global process, URL */
// Bundles the startup benchmark (main.ts, with the host launcher and the static server the
// end-to-end tests use) for Node with the program's Vite, and runs it. Started by
// run.sh, which prepares the backend and the builds and sets the STARTUP_* variables.

import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';
import { build } from 'vite';
import { boardFigure } from '../figures.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const outDir = resolve(root, 'build/bench/startup');
await build({
  configFile: false,
  root,
  logLevel: 'warn',
  build: {
    ssr: fileURLToPath(new URL('./main.ts', import.meta.url)),
    outDir,
    emptyOutDir: true,
    target: 'node20',
    rollupOptions: { output: { entryFileNames: 'main.mjs' } },
  },
});
process.env.STARTUP_ROOT = root;
const { main } = await import(resolve(outDir, 'main.mjs'));
await main(boardFigure);
