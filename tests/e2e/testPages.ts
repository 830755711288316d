// Test-only pages: a spec that drives interface modules without screens bundles a small
// entry from tests/e2e/pages/ with Vite when it runs and serves it, under the app's own
// origin, from Playwright's request routing. Nothing of it ever lands in dist/, and a
// fresh clone needs no extra build step.

import type { BrowserContext } from '@playwright/test';
import { extname, resolve } from 'node:path';
import { artwork } from '../../assets/artwork/render';
import { contentSecurityPolicy, originOf } from './csp';
import { repoRoot } from './env';

/** A bundled page: its entry script, and the files it loads beside it (workers, WebAssembly). */
interface Bundle {
  script: string;
  files: Map<string, { body: Buffer; contentType: string }>;
}

const bundles = new Map<string, Promise<Bundle>>();

const FILE_TYPES: Record<string, string> = {
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
};

/** The two build-time settings a test page is built with; empty unless a test gives them. */
export interface PageBackend {
  url: string;
  key: string;
}

async function bundle(entry: string, backend: PageBackend): Promise<Bundle> {
  const { build } = await import('vite');
  const input = resolve(repoRoot, 'tests/e2e/pages', `${entry}.ts`);
  const result = await build({
    configFile: false,
    root: repoRoot,
    logLevel: 'warn',
    // Widgets import the product's pictures as "@artwork/<file>"; the bundle inlines them.
    plugins: [artwork()],
    // Files the entry loads beside it (a worker, WebAssembly) are named relative to it.
    base: './',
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
      // Pictures are inlined; the runtime files a worker loads stay files of their own, as
      // in the program's build (inlined, a worker's WebAssembly would grow its script by a
      // third).
      assetsInlineLimit: (file) => !/\.(wasm|mjs)$/.test(file),
      modulePreload: false,
      rollupOptions: { input, output: { entryFileNames: `${entry}.js` } },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  let script: string | null = null;
  const files: Bundle['files'] = new Map();
  for (const out of outputs) {
    if (!('output' in out)) continue;
    for (const item of out.output) {
      if (item.type === 'chunk' && item.isEntry) script = item.code;
      else {
        const body = Buffer.from(item.type === 'chunk' ? item.code : item.source);
        const contentType = FILE_TYPES[extname(item.fileName)] ?? 'application/octet-stream';
        files.set(item.fileName, { body, contentType });
      }
    }
  }
  if (script === null) throw new Error(`bundling tests/e2e/pages/${entry}.ts gave no entry chunk`);
  return { script, files };
}

export interface TestPageOptions {
  /**
   * Sends the desktop host's content security policy with the page and its scripts (the
   * host sends it with every page and script, and a worker runs under its own script's),
   * allowing the page's backend.
   */
  hostPolicy?: boolean;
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
  options: TestPageOptions = {},
): Promise<string> {
  if (!/^[A-Za-z0-9_-]+$/.test(entry)) throw new Error(`bad test page name: ${entry}`);
  const id = `${entry}\n${backend.url}\n${backend.key}`;
  let code = bundles.get(id);
  if (!code) {
    code = bundle(entry, backend);
    bundles.set(id, code);
  }
  const { script, files } = await code;
  // A page answered by request routing has no server address, so Chromium counts it as
  // a public page and refuses its requests to the loopback backend unless it may reach
  // the local network. (The program's own pages come from 127.0.0.1 and need no grant.)
  await context.grantPermissions(['local-network-access']);
  const base = `/__test__/${entry}`;
  const policy: Record<string, string> = options.hostPolicy
    ? {
        'content-security-policy': contentSecurityPolicy({
          backendOrigin: originOf(backend.url),
          mediaDomain: '',
        }),
      }
    : {};
  await context.route(`**${base}.js`, (route) =>
    route.fulfill({
      contentType: 'text/javascript; charset=utf-8',
      headers: policy,
      body: script,
    }),
  );
  await context.route(`**${base}.html`, (route) =>
    route.fulfill({
      contentType: 'text/html; charset=utf-8',
      headers: policy,
      body: `<!doctype html><meta charset="utf-8"><title>${entry}</title><script type="module" src="${base}.js"></script>`,
    }),
  );
  // A worker or WebAssembly file of the page, under the same folder as its script.
  await context.route('**/__test__/assets/**', (route) => {
    const name = new URL(route.request().url()).pathname.replace(/^\/__test__\//, '');
    const file = files.get(name);
    // Another page's file: its own route answers it.
    if (!file) return route.fallback();
    const headers = file.contentType.startsWith('text/javascript') ? policy : {};
    return route.fulfill({ contentType: file.contentType, headers, body: file.body });
  });
  return `${base}.html`;
}
