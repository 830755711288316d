import { defineConfig, type UserConfig } from 'vite';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { artwork } from './assets/artwork/render.ts';

const root = dirname(fileURLToPath(import.meta.url));

// The build-time backend settings come only from the file named by TESSIVO_CLIENT_ENV
// (written by ./run and ./test; .local/run/client.env when unset), never from stray shell
// variables. Without the file the settings are empty and the program shows how to fix it.
export default defineConfig((): UserConfig => {
  const named = process.env.TESSIVO_CLIENT_ENV;
  if (named && !existsSync(named)) {
    throw new Error(`TESSIVO_CLIENT_ENV names ${named}, which does not exist`);
  }
  const env = readEnvFile(named || resolve(root, '.local/run/client.env'));
  return {
    root: resolve(root, 'assets'),
    envDir: false,
    plugins: [artwork()],
    resolve: {
      // The pages sit in assets/ and name the program and pictures outside it ("../client/…",
      // "../build/artwork/…"). The build follows those paths; the development server sees
      // them as "/client/…" and "/build/…" and is pointed at the same folders here.
      alias: [
        { find: /^\/client\//, replacement: `${resolve(root, 'client')}/` },
        { find: /^\/build\/artwork\//, replacement: `${resolve(root, 'build/artwork')}/` },
      ],
    },
    define: {
      'import.meta.env.SUPABASE_URL': JSON.stringify(env.SUPABASE_URL ?? ''),
      'import.meta.env.SUPABASE_PUBLISHABLE_KEY': JSON.stringify(
        env.SUPABASE_PUBLISHABLE_KEY ?? '',
      ),
    },
    server: {
      // The desktop host's development mode loads the interface from this port.
      port: Number(process.env.TESSIVO_DEV_PORT || 5174),
      strictPort: true,
      fs: { allow: [root] },
    },
    build: {
      outDir: resolve(root, 'dist'),
      emptyOutDir: true,
      // The desktop host's engine is Chromium 102 (Qt WebEngine 6.4).
      target: 'chrome102',
      // Every picture stays a file of its own (the host serves a fixed set of assets).
      assetsInlineLimit: 0,
    },
  };
});

// KEY=value lines; blank lines and # comments are skipped, and one pair of matching
// quotes around a value is removed.
function readEnvFile(path: string): Record<string, string> {
  if (!existsSync(path)) return {};
  const out: Record<string, string> = {};
  for (const line of readFileSync(path, 'utf8').split(/\r?\n/)) {
    const m = /^\s*([A-Z_][A-Z0-9_]*)\s*=\s*(.*?)\s*$/.exec(line);
    if (!m) continue;
    const value = m[2]!;
    out[m[1]!] = /^(["']).*\1$/.test(value) ? value.slice(1, -1) : value;
  }
  return out;
}
