import { defineConfig, loadEnv } from 'vite';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = dirname(fileURLToPath(import.meta.url));

// The build-time backend settings come from the file named by TESSIVO_CLIENT_ENV
// (written by ./run and ./test), so a build never picks up stray shell variables.
export default defineConfig(({ mode }) => {
  const envFile = process.env.TESSIVO_CLIENT_ENV ?? resolve(root, '.local/run/client.env');
  const env = { ...loadEnv(mode, resolve(root, 'assets'), 'SUPABASE_'), ...readEnvFile(envFile) };
  return {
    root: resolve(root, 'assets'),
    envDir: false,
    define: {
      'import.meta.env.SUPABASE_URL': JSON.stringify(env.SUPABASE_URL ?? ''),
      'import.meta.env.SUPABASE_PUBLISHABLE_KEY': JSON.stringify(env.SUPABASE_PUBLISHABLE_KEY ?? ''),
    },
    server: { port: 5174, strictPort: true, fs: { allow: [root] } },
    build: {
      outDir: resolve(root, 'dist'),
      emptyOutDir: true,
      // The desktop host's engine is Chromium 102 (Qt WebEngine 6.4).
      target: 'chrome102',
    },
  };
});

import { existsSync, readFileSync } from 'node:fs';
function readEnvFile(path: string): Record<string, string> {
  if (!existsSync(path)) return {};
  const out: Record<string, string> = {};
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const m = /^\s*([A-Z_][A-Z0-9_]*)\s*=\s*(.*?)\s*$/.exec(line);
    if (m) out[m[1]!] = m[2]!;
  }
  return out;
}
