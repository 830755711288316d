// Support for the realtime conformance tests: clients with a chosen backend address and
// serializer version, and a second backend process of our own that a test may restart.
import { spawn, type ChildProcess } from 'node:child_process';
import { createHmac, randomUUID } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import type pg from 'pg';
import WebSocket from 'ws';

import { backendUrl, databaseUrl, MemoryStorage, publishableKey } from './helpers';

// A client whose access token is `token` (signed out without one). The token reaches
// realtime the way the interface's signed-in client hands it over: realtime-js asks for
// it before joining and again at every heartbeat.
export function makeRealtimeClient(options: { url?: string; vsn?: string; token?: string } = {}): SupabaseClient {
  const token = options.token;
  return createClient(options.url ?? backendUrl, publishableKey, {
    ...(token
      ? { accessToken: async () => token }
      : { auth: { storage: new MemoryStorage(), persistSession: true, autoRefreshToken: false, detectSessionInUrl: false } }),
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket, vsn: options.vsn ?? '2.0.0' },
  });
}

export interface TestUser {
  userId: string;
  email: string;
  token: string;
  client: SupabaseClient;
}

function jwtSecret(): string {
  const secret = process.env.TESSIVO_JWT_SECRET;
  if (!secret) throw new Error('TESSIVO_JWT_SECRET is not set: run the conformance tests through ./test');
  return secret;
}

// An HS256 access token as the auth service issues them.
export function signToken(claims: Record<string, unknown>): string {
  const part = (value: unknown) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const body = `${part({ alg: 'HS256', typ: 'JWT' })}.${part(claims)}`;
  return `${body}.${createHmac('sha256', jwtSecret()).update(body).digest('base64url')}`;
}

// A user made directly in the database, with an access token signed with the backend's
// secret: realtime needs nothing else from the auth service.
export async function makeUser(db: pg.Pool, displayName: string, lifetimeSeconds = 3600): Promise<TestUser> {
  const userId = randomUUID();
  const email = `rt-${userId.slice(0, 12)}@example.test`;
  await db.query(
    `insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data)
     values ($1, $2, 'unused', now(), $3)`,
    [userId, email, JSON.stringify({ display_name: displayName })],
  );
  const now = Math.floor(Date.now() / 1000);
  const token = signToken({ sub: userId, email, role: 'authenticated', aud: 'authenticated', iat: now, exp: now + lifetimeSeconds });
  return { userId, email, token, client: makeRealtimeClient({ token }) };
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))));
    });
  });
}

export interface BackendProcess {
  url: string;
  port: number;
  restart(): Promise<void>;
  stop(): Promise<void>;
  // Everything the process wrote to its log (stderr) so far, across restarts.
  log(): string;
}

const root = fileURLToPath(new URL('../../..', import.meta.url));
export const backendBinary = process.env.TESSIVO_TEST_BACKEND_BIN ?? join(process.env.TESSIVO_BUILD ?? join(root, 'build'), 'native/backend/tessivo-backend');

// Another tessivo-backend on the same database (as a deployment with several processes
// would run), on a free loopback port that stays the same across restarts. `databaseUrl`
// reaches the database another way (through a proxy a test can cut); `env` adds settings.
export async function startBackend(
  options: { databaseUrl?: string; env?: Record<string, string>; healthy?: boolean } = {},
): Promise<BackendProcess> {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const secret = jwtSecret();
  const env = {
    ...process.env,
    TESSIVO_LISTEN: `127.0.0.1:${port}`,
    TESSIVO_DATABASE_URL: options.databaseUrl ?? databaseUrl,
    TESSIVO_JWT_SECRET: secret,
    TESSIVO_PUBLISHABLE_KEY: publishableKey,
    TESSIVO_STORAGE_DIR: mkdtempSync(join(tmpdir(), 'tessivo-storage-')),
    TESSIVO_ATTEMPTS_PER_CLIENT: '100000',
    ...options.env,
  };
  let child: ChildProcess | undefined;
  let output = '';

  const up = async () => {
    child = spawn(backendBinary, ['serve'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    child.stderr?.on('data', (chunk: Buffer) => {
      output += chunk.toString('utf8');
    });
    const deadline = Date.now() + 15_000;
    for (;;) {
      try {
        const health = await fetch(`${url}/health`);
        // A backend whose database is meant to be out of reach is up once it answers at all.
        if (health.ok || options.healthy === false) return;
      } catch {
        // not listening yet
      }
      if (child.exitCode !== null || Date.now() > deadline) throw new Error(`the second backend did not start on ${url}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  const down = async () => {
    const running = child;
    if (!running || running.exitCode !== null) return;
    const exited = new Promise((resolve) => running.once('exit', resolve));
    running.kill('SIGTERM');
    await exited;
  };
  await up();
  return {
    url,
    port,
    log: () => output,
    restart: async () => {
      await down();
      await up();
    },
    stop: down,
  };
}

/** Polls `find` every 20 ms until it gives something, or fails naming `what` after `ms`. */
export async function waitFor<T>(find: () => T | undefined, what: string, ms = 5000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = find();
    if (found !== undefined) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
