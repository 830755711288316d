// Test-only pages: a spec that drives interface modules without screens bundles a small
// entry from tests/e2e/pages/ with Vite when it runs and serves it, under the app's own
// origin, from Playwright's request routing. Nothing of it ever lands in dist/, and a
// fresh clone needs no extra build step.

import type { BrowserContext } from '@playwright/test';
import { resolve } from 'node:path';
import { repoRoot } from './env';

const bundles = new Map<string, Promise<string>>();

async function bundle(entry: string): Promise<string> {
  const { build } = await import('vite');
  const result = await build({
    configFile: false,
    root: repoRoot,
    logLevel: 'warn',
    // The page is for the browser; the settings the real build bakes in stay empty.
    define: {
      'import.meta.env.SUPABASE_URL': '""',
      'import.meta.env.SUPABASE_PUBLISHABLE_KEY': '""',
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
 * page ("/__test__/<entry>.html"), to open with `page.goto`. The bundle is made once per
 * worker.
 */
export async function serveTestPage(context: BrowserContext, entry: string): Promise<string> {
  if (!/^[A-Za-z0-9_-]+$/.test(entry)) throw new Error(`bad test page name: ${entry}`);
  let code = bundles.get(entry);
  if (!code) {
    code = bundle(entry);
    bundles.set(entry, code);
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
