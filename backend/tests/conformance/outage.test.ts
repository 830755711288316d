// The backend while its database is out of reach: a backend process of its own reaches
// PostgreSQL through a loopback proxy that the test cuts and restores, so the shared test
// cluster stays up for the other test files. While the link is cut every service answers
// 503 at once; once it is back the same process serves again by itself, on every pooled
// connection, and the change feed comes back.
import { randomUUID } from 'node:crypto';
import { createServer, connect, type Server, type Socket } from 'node:net';

import pg from 'pg';
import { afterAll, beforeAll, expect, test } from 'vitest';

import { databaseUrl, publishableKey } from './helpers';
import { makeRealtimeClient, makeUser, startBackend, type BackendProcess, type TestUser } from './realtime_support';

// Forwards loopback connections to the database until cut; reopens on the same port.
class CuttableLink {
  private server: Server | undefined;
  private readonly sockets = new Set<Socket>();
  /** The backend's ends, where the database's words arrive. */
  private readonly inbound = new Set<Socket>();
  port = 0;

  constructor(private readonly target: { host: string; port: number }) {}

  async open(): Promise<void> {
    const server = createServer((inbound) => {
      const outbound = connect(this.target.port, this.target.host);
      this.inbound.add(inbound);
      inbound.on('close', () => this.inbound.delete(inbound));
      for (const [a, b] of [[inbound, outbound], [outbound, inbound]] as const) {
        this.sockets.add(a);
        a.on('close', () => this.sockets.delete(a));
        a.on('error', () => b.destroy());
        a.pipe(b);
      }
    });
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject);
      server.listen(this.port, '127.0.0.1', () => resolve());
    });
    const address = server.address();
    if (typeof address === 'object' && address) this.port = address.port;
    this.server = server;
  }

  // Refuses new connections and breaks every open one, as a database that went away. With
  // `farewell`, every connection first gets what PostgreSQL sends its idle sessions when it
  // shuts down for a restart: a FATAL 57P01, then the end of the stream.
  async cut(farewell = false): Promise<void> {
    const server = this.server;
    this.server = undefined;
    if (farewell) {
      for (const s of this.inbound) s.end(shutdownNotice());
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    for (const s of this.sockets) s.destroy();
    if (server) await new Promise((resolve) => server.close(resolve));
  }
}

/** An ErrorResponse message of the PostgreSQL protocol: FATAL 57P01. */
function shutdownNotice(): Buffer {
  const fields = ['SFATAL', 'VFATAL', 'C57P01', 'Mterminating connection due to administrator command'];
  const body = Buffer.concat([...fields.map((f) => Buffer.from(`${f}\0`)), Buffer.from([0])]);
  const head = Buffer.alloc(5);
  head.write('E');
  head.writeInt32BE(body.length + 4, 1);
  return Buffer.concat([head, body]);
}

const db = new pg.Pool({ connectionString: databaseUrl, max: 1 });
const direct = new URL(databaseUrl);
const link = new CuttableLink({ host: direct.hostname, port: Number(direct.port || 5432) });
let backend: BackendProcess;
let user: TestUser;
let conversation: string;

beforeAll(async () => {
  await link.open();
  const proxied = new URL(databaseUrl);
  proxied.port = String(link.port);
  backend = await startBackend({ databaseUrl: proxied.toString() });
  user = await makeUser(db, 'Dana Deckhand');
  conversation = randomUUID();
  await db.query(`insert into public.conversations (id, kind, name, created_by) values ($1, 'channel', 'engine room', $2)`, [
    conversation, user.userId,
  ]);
}, 30_000);

afterAll(async () => {
  await backend?.stop();
  await link.cut();
  await db.end();
});

async function waitFor<T>(find: () => T | undefined | Promise<T | undefined>, what: string, ms: number): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = await find();
    if (found !== undefined) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('while the database is gone requests get 503; afterwards the same process serves again on every connection', async () => {
  const headers = { apikey: publishableKey, Authorization: `Bearer ${user.token}` };
  const read = () => fetch(`${backend.url}/rest/v1/conversations?select=id&id=eq.${conversation}`, { headers });
  const health = () => fetch(`${backend.url}/health`);
  // More requests at once than the pool has connections, so that every pooled connection
  // is open when the link breaks.
  const burst = async () => (await Promise.all(Array.from({ length: 24 }, () => read()))).map((a) => a.status);
  expect(await (await read()).json()).toEqual([{ id: conversation }]);
  expect(await burst()).toEqual(Array(24).fill(200));

  const client = makeRealtimeClient({ url: backend.url, token: user.token });
  await client.realtime.setAuth();
  const statuses: string[] = [];
  const arrived: string[] = [];
  client
    .channel(`changes:${user.userId}:${randomUUID()}`)
    .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'messages' }, (p) => arrived.push(String(p.new.id)))
    .subscribe((status) => statuses.push(status));
  await waitFor(() => (statuses.includes('SUBSCRIBED') ? true : undefined), 'the feed to subscribe', 10_000);

  await link.cut();

  // Every way in answers at once that the database is unavailable, each in its own form.
  const refused = await read();
  expect(refused.status).toBe(503);
  expect(refused.headers.get('retry-after')).toBe('2');
  expect(await refused.json()).toMatchObject({ code: 'PGRST000' });

  const overview = await client.rpc('conversation_overview');
  expect(overview.status).toBe(503);
  expect(overview.error?.code).toBe('PGRST000');

  const signIn = await fetch(`${backend.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: publishableKey, 'content-type': 'application/json' },
    body: JSON.stringify({ email: user.email, password: 'whatever it was' }),
  });
  expect(signIn.status).toBe(503);
  expect(await signIn.json()).toMatchObject({ error_code: 'service_unavailable' });

  const down = await health();
  expect(down.status).toBe(503);
  expect(await down.json()).toEqual({ status: 'degraded', database: 'down' });

  // The change feed tells its channels that it lost the stream.
  await waitFor(() => (statuses.includes('CHANNEL_ERROR') ? true : undefined), 'the feed to report the loss', 10_000);

  await link.open();

  await waitFor(async () => ((await health()).status === 200 ? true : undefined), 'the backend to reconnect', 15_000);
  // None of the pooled connections that died with the outage may fail a request now.
  expect(await burst()).toEqual(Array(24).fill(200));

  // The feed rejoins by itself and delivers what happens after the outage.
  await waitFor(() => (statuses.filter((s) => s === 'SUBSCRIBED').length >= 2 ? true : undefined), 'the feed to subscribe again', 20_000);
  const id = randomUUID();
  await db.query(`insert into public.messages (id, conversation_id, sender_id, body) values ($1, $2, $3, 'back online')`, [
    id, conversation, user.userId,
  ]);
  await waitFor(() => (arrived.includes(id) ? true : undefined), 'a change after the outage', 10_000);
  await client.removeAllChannels();
}, 90_000);

test('after a restart of the database, idle connections that heard its farewell are not used again', async () => {
  const headers = { apikey: publishableKey, Authorization: `Bearer ${user.token}` };
  const read = () => fetch(`${backend.url}/rest/v1/conversations?select=id&id=eq.${conversation}`, { headers });
  const burst = async () => (await Promise.all(Array.from({ length: 24 }, () => read()))).map((a) => a.status);
  expect(await burst()).toEqual(Array(24).fill(200));
  // Down and up again before any request comes: every pooled connection sits idle with
  // the farewell and the end of its stream unread.
  await link.cut(true);
  await link.open();
  expect(await burst()).toEqual(Array(24).fill(200));
}, 30_000);
