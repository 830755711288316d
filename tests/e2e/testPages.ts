// Test-only pages: a spec that drives interface modules without screens bundles a small
// entry from tests/e2e/pages/ with Vite when it runs and serves it, under the app's own
// origin, from Playwright's request routing. Nothing of it ever lands in dist/, and a
// fresh clone needs no extra build step.

import type { BrowserContext } from '@playwright/test';
import { resolve } from 'node:path';
import { artwork } from '../../assets/artwork/render';
import { repoRoot } from './env';

const bundles = new Map<string, Promise<string>>();

/** The two build-time settings a test page is built with; empty unless a test gives them. */
export interface PageBackend {
  url: string;
  key: string;
}

async function bundle(entry: string, backend: PageBackend): Promise<string> {
  const { build } = await import('vite');
  const result = await build({
    configFile: false,
    root: repoRoot,
    logLevel: 'warn',
    // Widgets import the product's pictures as "@artwork/<file>"; the bundle inlines them.
    plugins: [artwork()],
    // The settings the real build bakes in: empty unless the test gives a backend (its
    // address may be a proxy in front of the real one).
    define: {
      'import.meta.env.SUPABASE_URL': JSON.stringify(backend.url),
      'import.meta.env.SUPABASE_PUBLISHABLE_KEY': JSON.stringify(backend.key),
    },
    build: {
      write: false,
      minify: false,
      // The desktop host's engine.
      target: 'chrome102',
      lib: { entry: resolve(repoRoot, 'tests/e2e/pages', `${entry}.ts`), formats: ['es'] },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  for (const out of outputs) {
    if (!('output' in out)) continue;
    for (const chunk of out.output) if (chunk.type === 'chunk' && chunk.isEntry) return chunk.code;
  }
  throw new Error(`bundling tests/e2e/pages/${entry}.ts gave no entry chunk`);
}

/**
 * Serves the entry `tests/e2e/pages/<entry>.ts` in `context` and gives the path of its
 * page ("/__test__/<entry>.html"), to open with `page.goto`. With `backend`, the page is
 * built with those settings, as the program is built with its own. The bundle is made
 * once per worker and backend.
 */
export async function serveTestPage(
  context: BrowserContext,
  entry: string,
  backend: PageBackend = { url: '', key: '' },
): Promise<string> {
  if (!/^[A-Za-z0-9_-]+$/.test(entry)) throw new Error(`bad test page name: ${entry}`);
  const id = `${entry}\n${backend.url}\n${backend.key}`;
  let code = bundles.get(id);
  if (!code) {
    code = bundle(entry, backend);
    bundles.set(id, code);
  }
  const script = await code;
  // A page answered by request routing has no server address, so Chromium counts it as
  // a public page and refuses its requests to the loopback backend unless it may reach
  // the local network. (The program's own pages come from 127.0.0.1 and need no grant.)
  await context.grantPermissions(['local-network-access']);
  const base = `/__test__/${entry}`;
  await context.route(`**${base}.js`, (route) =>
    route.fulfill({ contentType: 'text/javascript; charset=utf-8', body: script }),
  );
  await context.route(`**${base}.html`, (route) =>
    route.fulfill({
      contentType: 'text/html; charset=utf-8',
      body: `<!doctype html><meta charset="utf-8"><title>${entry}</title><script type="module" src="${base}.js"></script>`,
    }),
  );
  return `${base}.html`;
}
