// The operator's commands (`tessivo-backend admin …`) on a database of their own in the
// test cluster: migrations applied once, the demo a newcomer signs in to with the printed
// passwords, direct conversations made once per pair, and a reset that leaves a backend
// that migrates and serves again.
import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import pg from 'pg';
import { afterAll, beforeAll, expect, test } from 'vitest';

import { databaseUrl } from './helpers';
import { backendBinary, makeRealtimeClient, startBackend } from './realtime_support';

const name = `tessivo_admin_${randomUUID().slice(0, 8)}`;
const clusterUrl = new URL(databaseUrl);
clusterUrl.pathname = '/postgres';
const ownUrl = new URL(databaseUrl);
ownUrl.pathname = `/${name}`;
const storageDir = mkdtempSync(join(tmpdir(), 'tessivo-admin-storage-'));
const cluster = new pg.Pool({ connectionString: clusterUrl.toString(), max: 1 });
let db: pg.Pool;

interface Run {
  status: number;
  stdout: string;
  stderr: string;
}

function admin(...args: string[]): Promise<Run> {
  const env = { ...process.env, TESSIVO_DATABASE_URL: ownUrl.toString(), TESSIVO_STORAGE_DIR: storageDir };
  return new Promise((resolve) => {
    execFile(backendBinary, ['admin', ...args], { env }, (error, stdout, stderr) => {
      const status = error ? (typeof error.code === 'number' ? error.code : 1) : 0;
      resolve({ status, stdout, stderr });
    });
  });
}

beforeAll(async () => {
  await cluster.query(`create database ${name}`);
  db = new pg.Pool({ connectionString: ownUrl.toString(), max: 1 });
  // `admin reset` and the forced drop below end this database's sessions from the server side;
  // an idle pooled connection ended that way is expected here, while queries still fail loudly.
  db.on('error', () => undefined);
});

afterAll(async () => {
  await db?.end();
  await cluster.query(`drop database if exists ${name} with (force)`);
  await cluster.end();
});

test('migrate applies every file once; a second run changes nothing', async () => {
  const first = await admin('migrate');
  expect(first.status, first.stderr).toBe(0);
  expect(first.stdout).toMatch(/^migrations: [1-9]\d* applied, 0 already in place$/m);
  const second = await admin('migrate');
  expect(second.status, second.stderr).toBe(0);
  expect(second.stdout).toMatch(/^migrations: 0 applied, [1-9]\d* already in place$/m);
});

test('seed-demo prints accounts that sign in and see their channel, direct conversation and messages', async () => {
  const seeded = await admin('seed-demo');
  expect(seeded.status, seeded.stderr).toBe(0);
  const accounts = [...seeded.stdout.matchAll(/^ {2}(\S+@\S+) {2}(\S+) {2}\((.+)\)$/gm)].map((m) => ({
    email: m[1]!, password: m[2]!, name: m[3]!,
  }));
  expect(accounts).toHaveLength(2);

  const backend = await startBackend({ databaseUrl: ownUrl.toString() });
  try {
    const client = makeRealtimeClient({ url: backend.url });
    const signedIn = await client.auth.signInWithPassword({ email: accounts[0]!.email, password: accounts[0]!.password });
    expect(signedIn.error).toBeNull();
    const { data, error } = await client.rpc('conversation_overview');
    expect(error).toBeNull();
    const rows = data as { kind: string; name: string | null; dm_partner_name: string | null; member_count: number; unread_count: number }[];
    expect(rows.map((r) => r.kind).sort()).toEqual(['channel', 'dm']);
    const dm = rows.find((r) => r.kind === 'dm');
    expect(dm?.dm_partner_name).toBe(accounts[1]!.name);
    expect(rows.find((r) => r.kind === 'channel')?.member_count).toBe(2);
    // The other person's messages wait unread.
    expect(rows.reduce((n, r) => n + r.unread_count, 0)).toBeGreaterThan(0);
  } finally {
    await backend.stop();
  }

  // Seeding again gives new passwords and no second copy of anything.
  const again = await admin('seed-demo');
  expect(again.status, again.stderr).toBe(0);
  const counts = await db.query(`select (select count(*) from public.conversations)::int as conversations,
                                        (select count(*) from auth.users)::int as users`);
  expect(counts.rows[0]).toEqual({ conversations: 2, users: 2 });
});

test('create-dm makes one direct conversation per pair, and refuses what it cannot do', async () => {
  const people = (await db.query<{ email: string }>('select email from auth.users order by email')).rows.map((r) => r.email);
  expect(people).toHaveLength(2);
  const [a, b] = people as [string, string];
  const made = await admin('create-dm', a, b);
  expect(made.status, made.stderr).toBe(0);
  const reversed = await admin('create-dm', b.toUpperCase(), a);
  expect(reversed.status, reversed.stderr).toBe(0);
  const id = /direct conversation (\S+)/.exec(made.stdout)?.[1];
  expect(id).toBeTruthy();
  expect(/direct conversation (\S+)/.exec(reversed.stdout)?.[1]).toBe(id);
  expect((await db.query(`select count(*)::int as n from public.conversations where kind = 'dm'`)).rows[0].n).toBe(1);

  for (const [args, status] of [
    [[a, 'nobody@example.test'], 1],
    [[a, a], 2],
    [[a, 'not an address'], 2],
  ] as const) {
    const refused = await admin('create-dm', ...args);
    expect(refused.status, args.join(' ')).toBe(status);
  }
});

test('reset asks for --yes, then empties the data and the storage folder and migrates again', async () => {
  writeFileSync(join(storageDir, 'left-over'), 'bytes');
  const unconfirmed = await admin('reset');
  expect(unconfirmed.status).toBe(2);
  expect((await db.query('select count(*)::int as n from auth.users')).rows[0].n).toBe(2);

  const reset = await admin('reset', '--yes');
  expect(reset.status, reset.stderr).toBe(0);
  expect(readdirSync(storageDir)).toEqual([]);
  const left = await db.query(`select (select count(*) from auth.users)::int as users,
                                      (select count(*) from public.conversations)::int as conversations`);
  expect(left.rows[0]).toEqual({ users: 0, conversations: 0 });
  const migrated = await admin('migrate');
  expect(migrated.stdout).toMatch(/^migrations: 0 applied/m);
  // The reset backend takes the demo again.
  expect((await admin('seed-demo')).status).toBe(0);
});
