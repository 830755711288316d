// Where the end-to-end tests find the interface, the backend and the browser. Every
// port comes from the environment so that runs of different engineers never collide.

import { existsSync, readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const distDir = resolve(repoRoot, 'dist');

export const webPort = Number(process.env.TESSIVO_TEST_WEB_PORT || 55481);

/**
 * Set to the remote-debugging address of a running desktop host (for example
 * http://127.0.0.1:9222) to run the specs against the host's own engine instead of
 * Debian's Chromium; TESSIVO_E2E_BASE_URL is then the host's page origin.
 */
export const cdpUrl = process.env.TESSIVO_E2E_CDP_URL || '';
/**
 * TESSIVO_E2E_ENGINE=host: every opened app is a desktop host of its own (the built
 * executable, started by host/tests/launch.ts under the current display, e.g. xvfb-run),
 * so specs with several users run on the host's engine too.
 */
export const hostEngine = process.env.TESSIVO_E2E_ENGINE === 'host';
export const onHost = cdpUrl !== '' || hostEngine;

export const baseURL = process.env.TESSIVO_E2E_BASE_URL || `http://127.0.0.1:${webPort}`;

/** The settings the interface in dist/ was built with (KEY=value lines). */
export function clientEnv(): Record<string, string> {
  const path = process.env.TESSIVO_CLIENT_ENV || resolve(repoRoot, '.local/test/client.env');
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

export const backendUrl = (
  clientEnv().SUPABASE_URL || `http://127.0.0.1:${process.env.TESSIVO_TEST_BACKEND_PORT || 55421}`
).replace(/\/+$/, '');

/** Debian's Chromium, headless, quiet, never downloading anything of its own. */
export const chromiumLaunchOptions = {
  executablePath: process.env.TESSIVO_E2E_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
};
