// Stops and starts the test backend's PostgreSQL, for specs that show what the client does
// while the database restarts. The cluster is the one stage 40 of ./test started (the
// same helpers of scripts/lib.sh, the same port). Every spec shares that database, so a
// spec that stops it restarts it in a `finally`, waits until the backend answers again
// before it goes on, and refuses to run beside other specs (more than one worker).

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import type { TestInfo } from '@playwright/test';
import { backendUrl, repoRoot } from '../env';

const run = promisify(execFile);

async function lib(command: string): Promise<void> {
  const port = process.env.TESSIVO_TEST_PG_PORT;
  if (!port) throw new Error('TESSIVO_TEST_PG_PORT is not set: run the specs through ./test');
  await run('bash', ['-c', `. scripts/lib.sh && ${command}`], {
    cwd: repoRoot,
    env: { ...process.env, TESSIVO_TEST_PG_PORT: port },
  });
}

/** Skips a spec that stops the database when other specs may run at the same time. */
export function skipUnlessAlone(testInfo: TestInfo): void {
  testInfo.skip(testInfo.config.workers > 1, 'stops the database that every spec shares');
}

/** Stops the database at once (clients are disconnected), as a crash or restart would. */
export async function stopDatabase(): Promise<void> {
  await lib('pg_stop test');
}

/** Starts the database again and waits until the backend reports it reachable. */
export async function startDatabase(): Promise<void> {
  await lib('pg_start test "$TESSIVO_TEST_PG_PORT"');
  const deadline = Date.now() + 30_000;
  for (;;) {
    const health = await fetch(`${backendUrl}/health`).catch(() => null);
    if (health?.status === 200) return;
    if (Date.now() > deadline) throw new Error('the backend did not reach its database again');
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}
