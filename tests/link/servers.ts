// The servers behind an emulated link, owned by the test so it can treat them roughly: a
// backend process of its own (killed with SIGKILL and started again on the same storage
// and database) and the PostgreSQL cluster that tests/link/run.sh started for these runs
// (restarted under the backend's feet). Settings come from tests/link/run.sh.

import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { createWriteStream, mkdirSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';
import pg from 'pg';

function setting(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these through tests/link/run.sh`);
  return value;
}

export const publishableKey = (): string => setting('TESSIVO_PUBLISHABLE_KEY');

/** A port nothing listens on at `address` now. */
export function freePort(address: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, address, () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

/** Rows of one query as the database's superuser, on a connection of its own. */
export async function query<Row>(text: string, values: unknown[] = []): Promise<Row[]> {
  const client = new pg.Client({ connectionString: setting('TESSIVO_LINK_DATABASE_URL') });
  await client.connect();
  try {
    return (await client.query(text, values)).rows as Row[];
  } finally {
    await client.end();
  }
}

/** Restarts the cluster (a fast shutdown: open connections are cut), and waits until it serves. */
export function restartPostgres(): void {
  const pgCtl = join(setting('TESSIVO_LINK_PG_BIN'), 'pg_ctl');
  const args = [
    pgCtl,
    '-D',
    setting('TESSIVO_LINK_PG_DATA'),
    '-m',
    'fast',
    '-w',
    '-t',
    '60',
    'restart',
  ];
  // PostgreSQL runs as its own system user when the tests run as root.
  const [command, commandArgs] =
    process.getuid?.() === 0
      ? ['runuser', ['-u', 'postgres', '--', ...args]]
      : [args[0]!, args.slice(1)];
  execFileSync(command, commandArgs, { stdio: ['ignore', 'ignore', 'pipe'] });
}

export class Backend {
  private process: ChildProcess | null = null;
  private readonly log;

  /** A backend on `address`:`port`, its files under `folder`, allowing pages of `origin`. */
  constructor(
    readonly address: string,
    readonly port: number,
    private readonly folder: string,
    private readonly origin: string,
  ) {
    mkdirSync(join(folder, 'storage'), { recursive: true });
    this.log = createWriteStream(join(folder, 'backend.log'), { flags: 'a' });
  }

  get url(): string {
    return `http://${this.address}:${this.port}`;
  }

  /** Where stored objects lie: <storage>/objects/<bucket>/<path>. */
  get storageDir(): string {
    return join(this.folder, 'storage');
  }

  async start(): Promise<void> {
    if (this.process) throw new Error('the backend runs already');
    const child = spawn(setting('TESSIVO_LINK_BACKEND_BIN'), ['serve'], {
      env: {
        PATH: process.env.PATH,
        TESSIVO_LISTEN: `${this.address}:${this.port}`,
        TESSIVO_DATABASE_URL: setting('TESSIVO_LINK_AUTHENTICATOR_URL'),
        TESSIVO_STORAGE_DIR: this.storageDir,
        TESSIVO_JWT_SECRET: setting('TESSIVO_JWT_SECRET'),
        TESSIVO_PUBLISHABLE_KEY: setting('TESSIVO_PUBLISHABLE_KEY'),
        TESSIVO_ALLOWED_ORIGINS: this.origin,
        TESSIVO_SQL_DIR: setting('TESSIVO_SQL_DIR'),
        // Every test account signs up from this one machine.
        TESSIVO_ATTEMPTS_PER_CLIENT: '100000',
        // "false" measures what compression on the wire saves (bench/link).
        TESSIVO_WIRE_COMPRESSION: process.env.TESSIVO_WIRE_COMPRESSION ?? 'true',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout.pipe(this.log, { end: false });
    child.stderr.pipe(this.log, { end: false });
    this.process = child;
    const deadline = Date.now() + 30_000;
    while (Date.now() < deadline) {
      if (child.exitCode !== null)
        throw new Error(`the backend ended at start (${child.exitCode})`);
      try {
        if ((await fetch(`${this.url}/health`)).ok) return;
      } catch {
        // Not listening yet.
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the backend did not answer /health within 30 s');
  }

  /** Ends the process with `signal` (SIGKILL: no chance to finish anything) and waits for it. */
  async stop(signal: NodeJS.Signals = 'SIGTERM'): Promise<void> {
    const child = this.process;
    if (!child) return;
    this.process = null;
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once('exit', r));
    child.kill(signal);
    await ended;
  }

  async restart(signal: NodeJS.Signals = 'SIGKILL'): Promise<void> {
    await this.stop(signal);
    await this.start();
  }
}
