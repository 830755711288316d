// A test-only entry of tests/e2e/pages/ as one classic script, to evaluate in the host's
// page over the debugging connection: the host serves only the files built into it, and
// its policy would refuse a script tag, but evaluation from the debugger runs.
import { resolve } from 'node:path';
import { ROOT } from './launch';

export async function pageScript(entry: string): Promise<string> {
  if (!/^[A-Za-z0-9_-]+$/.test(entry)) throw new Error(`bad test page name: ${entry}`);
  const { build } = await import('vite');
  const result = await build({
    configFile: false,
    root: ROOT,
    logLevel: 'warn',
    define: {
      'import.meta.env.SUPABASE_URL': '""',
      'import.meta.env.SUPABASE_PUBLISHABLE_KEY': '""',
    },
    build: {
      write: false,
      minify: false,
      target: 'chrome102',
      lib: {
        entry: resolve(ROOT, 'tests/e2e/pages', `${entry}.ts`),
        formats: ['iife'],
        name: 'tessivoTestPage',
      },
    },
  });
  for (const out of Array.isArray(result) ? result : [result]) {
    if (!('output' in out)) continue;
    for (const chunk of out.output) if (chunk.type === 'chunk' && chunk.isEntry) return chunk.code;
  }
  throw new Error(`bundling tests/e2e/pages/${entry}.ts gave no script`);
}
