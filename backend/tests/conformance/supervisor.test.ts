// The supervisor that ./run and ./run --backend-only start the backend under
// (scripts/lib.sh backend_supervisor): a backend that dies is started again, and the
// supervisor says why; a stop it is asked for ends both.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { expect, test } from 'vitest';

import { databaseUrl, publishableKey } from './helpers';
import { backendBinary } from './realtime_support';

const root = fileURLToPath(new URL('../../..', import.meta.url));

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))));
    });
  });
}

async function healthy(url: string, ms: number): Promise<boolean> {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    try {
      if ((await fetch(`${url}/health`)).ok) return true;
    } catch {
      // not listening (yet)
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return false;
}

// The backend process the supervisor runs now (its only child).
function backendPid(supervisor: number): number {
  const out = execFileSync('ps', ['--ppid', String(supervisor), '-o', 'pid=,comm=']).toString();
  const line = out.split('\n').find((l) => l.includes('tessivo-backend'));
  if (!line) throw new Error(`no backend under the supervisor: ${out}`);
  return Number(line.trim().split(/\s+/)[0]);
}

test('a killed backend is started again, with the reason said; a stop ends both', async () => {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const dir = mkdtempSync(join(tmpdir(), 'tessivo-supervised-'));
  const settings = [
    `TESSIVO_LISTEN=127.0.0.1:${port}`,
    `TESSIVO_DATABASE_URL=${databaseUrl}`,
    `TESSIVO_JWT_SECRET=${process.env.TESSIVO_JWT_SECRET}`,
    `TESSIVO_PUBLISHABLE_KEY=${publishableKey}`,
    `TESSIVO_STORAGE_DIR=${dir}`,
  ];
  const supervisor = spawn(
    'bash',
    ['-c', `. scripts/lib.sh; BACKEND_BIN="$1"; shift; backend_supervisor "$@"`, 'supervisor', backendBinary, join(dir, 'backend.log'), '', ...settings],
    { cwd: root, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let said = '';
  supervisor.stderr.on('data', (chunk: Buffer) => (said += chunk.toString('utf8')));
  const exited = new Promise<number | null>((resolve) => supervisor.once('exit', (code) => resolve(code)));
  try {
    expect(await healthy(url, 20_000)).toBe(true);
    const first = backendPid(supervisor.pid!);
    process.kill(first, 'SIGKILL');
    expect(await healthy(url, 20_000)).toBe(true);
    expect(backendPid(supervisor.pid!)).not.toBe(first);
    expect(said).toMatch(/the backend stopped unexpectedly \(killed by signal KILL\); starting it again/);
    // What the backend logged before it died stays in its log, the new run's after it.
    expect(readFileSync(join(dir, 'backend.log'), 'utf8').match(/listening on/g)).toHaveLength(2);
  } finally {
    supervisor.kill('SIGTERM');
  }
  expect(await exited).toBe(0);
  await expect(fetch(`${url}/health`)).rejects.toThrow();
}, 60_000);
