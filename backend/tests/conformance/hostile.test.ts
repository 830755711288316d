// What hostile or careless clients try against the backend, each performed against a real
// server and seen to fail safely: documents nested deep enough to exhaust a stack, taking
// over an address someone else registered, reading the dev mailbox from a page elsewhere,
// forging realtime events and presences, anonymous writes, expensive queries, exhausting
// connections and uploads, guessing codes, stolen sessions, downloads that would run as
// pages of the origin, and retries after lost answers.
//
// Attacks that could take a server down run against a backend process of their own, so a
// regression shows here and not as a failure of every other file.
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { request as httpRequest } from 'node:http';
import { connect, createServer, type Server, type Socket } from 'node:net';

import pg from 'pg';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import WebSocket from 'ws';

import {
  backendUrl, databaseUrl, latestCode, mailbox, makeClient, publishableKey, strongPassword, uniqueEmail,
} from './helpers';
import {
  backendBinary, makeRealtimeClient, makeUser, signToken, startBackend, waitFor, type BackendProcess, type TestUser,
} from './realtime_support';

const db = new pg.Pool({ connectionString: databaseUrl, max: 3 });
afterAll(() => db.end());

const nested = (depth: number, inner = '') => '['.repeat(depth) + inner + ']'.repeat(depth);
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
// The e-mail interval of the test backends (stage 40 sets 3 s), and a little more.
const emailInterval = (Number(process.env.TESSIVO_EMAIL_INTERVAL ?? 60) + 0.3) * 1000;

async function newConversation(owner: TestUser, members: TestUser[] = []): Promise<string> {
  const id = randomUUID();
  await db.query(`insert into public.conversations (id, kind, name, created_by) values ($1, 'channel', 'deck', $2)`, [id, owner.userId]);
  for (const m of members) {
    await db.query(`insert into public.conversation_members (conversation_id, user_id, role) values ($1, $2, 'member')`, [id, m.userId]);
  }
  return id;
}

async function removeMember(conversation: string, user: TestUser): Promise<void> {
  await db.query('delete from public.conversation_members where conversation_id = $1 and user_id = $2', [conversation, user.userId]);
}

interface Answer {
  status: number;
  body: string;
  headers: Record<string, string | string[] | undefined>;
}

// A request through node:http, which lets a test choose the Host header and the local
// address the connection comes from.
function rawRequest(url: string, options: { method?: string; headers?: Record<string, string>; body?: string; localAddress?: string } = {}): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const req = httpRequest(url, { method: options.method ?? 'GET', headers: options.headers, localAddress: options.localAddress }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk: string) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, body, headers: res.headers }));
    });
    req.on('error', reject);
    if (options.body !== undefined) req.write(options.body);
    req.end();
  });
}

function withKey(token = publishableKey, extra: Record<string, string> = {}): Record<string, string> {
  return { apikey: publishableKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', ...extra };
}

// A raw realtime socket: frames sent as given, replies collected.
interface RawSocket {
  ws: WebSocket;
  frames: unknown[][];
  closed: Promise<number>;
  replyTo(ref: string): Promise<{ status: string; response: Record<string, unknown> }>;
}

function rawSocket(url = backendUrl): Promise<RawSocket> {
  const ws = new WebSocket(`${url.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${publishableKey}&vsn=2.0.0`, {
    maxPayload: 64 * 1024 * 1024,
  });
  const frames: unknown[][] = [];
  ws.on('message', (data, binary) => {
    if (!binary) frames.push(JSON.parse(String(data)) as unknown[]);
  });
  const closed = new Promise<number>((resolve) => ws.on('close', (code) => resolve(code)));
  const replyTo = async (ref: string) => {
    const frame = await waitFor(() => frames.find((f) => f[1] === ref && f[3] === 'phx_reply'), `the reply to ${ref}`);
    return frame[4] as { status: string; response: Record<string, unknown> };
  };
  return new Promise((resolve, reject) => {
    ws.on('open', () => resolve({ ws, frames, closed, replyTo }));
    ws.on('error', reject);
  });
}

function join(socket: RawSocket, topic: string, ref: string, config: Record<string, unknown>, token?: string): void {
  socket.ws.send(JSON.stringify([ref, ref, `realtime:${topic}`, 'phx_join', { config, ...(token ? { access_token: token } : {}) }]));
}

async function alive(url: string): Promise<void> {
  expect((await fetch(`${url}/health`)).status).toBe(200);
}

describe('documents nested far too deep', () => {
  let backend: BackendProcess;
  let member: TestUser;
  let conversation: string;
  beforeAll(async () => {
    backend = await startBackend();
    member = await makeUser(db, 'Dee Deep');
    conversation = await newConversation(member);
  }, 30_000);
  afterAll(() => backend?.stop());

  // 200,000 levels: far past any stack, and well within the body limit.
  const deep = nested(200_000);

  // Signed out (the publishable key) wherever that is let in; server functions read the
  // body only for a signed-in caller.
  test.each([
    ['the HTTP broadcast, signed out', '/realtime/v1/api/broadcast', 'POST', `{"messages":[{"topic":"lobby","event":"e","payload":${deep}}]}`, false],
    ['the HTTP broadcast to one topic', '/realtime/v1/api/broadcast/lobby/events/e', 'POST', deep, false],
    ['sign-up metadata', '/auth/v1/signup', 'POST', `{"email":"${uniqueEmail()}","password":"${strongPassword}","data":${deep}}`, false],
    ['a REST insert', '/rest/v1/profiles', 'POST', deep, false],
    ['a function call', '/rest/v1/rpc/conversation_overview', 'POST', `{"x":${deep}}`, false],
    ['a server function', '/functions/v1/delete-file', 'POST', `{"attachmentId":${deep}}`, true],
  ])('%s is refused with 400 and the server stays up', async (_, path, method, body, signedIn) => {
    const answer = await rawRequest(`${backend.url}${path}`, { method, headers: withKey(signedIn ? member.token : publishableKey), body });
    expect(answer.status).toBe(400);
    await alive(backend.url);
  });

  test('PUT /user with deep metadata is refused', async () => {
    const answer = await rawRequest(`${backend.url}/auth/v1/user`, {
      method: 'PUT', headers: withKey(member.token), body: `{"data":${deep}}`,
    });
    expect(answer.status).toBe(400);
    await alive(backend.url);
  });

  test('a storage removal list is refused', async () => {
    const answer = await rawRequest(`${backend.url}/storage/v1/object/attachments`, {
      method: 'DELETE', headers: withKey(member.token), body: `{"prefixes":${deep}}`,
    });
    expect(answer.status).toBe(400);
    await alive(backend.url);
  });

  test('WebSocket frames: a join config, a broadcast and a presence meta get an error and the socket goes on', async () => {
    // 100,000 levels stay under the frame limit (256 KiB). A frame that cannot be read is
    // refused without its ref (nothing of it was read).
    const frameDeep = nested(100_000);
    const socket = await rawSocket(backend.url);
    join(socket, `conversation:${conversation}`, '1', { private: true, presence: { enabled: true } }, member.token);
    expect((await socket.replyTo('1')).status).toBe('ok');
    const topic = `realtime:conversation:${conversation}`;
    socket.ws.send(`["2","2","realtime:lobby","phx_join",{"config":${frameDeep}}]`);
    socket.ws.send(`["1","3","${topic}","broadcast",{"type":"broadcast","event":"typing","payload":${frameDeep}}]`);
    socket.ws.send(`["1","4","${topic}","presence",{"type":"presence","event":"track","payload":${frameDeep}}]`);
    socket.ws.send(JSON.stringify([null, '5', 'phoenix', 'heartbeat', {}]));
    expect((await socket.replyTo('5')).status).toBe('ok');
    const refused = socket.frames.filter((f) => f[3] === 'phx_reply' && (f[4] as { status: string }).status === 'error');
    expect(refused.map((f) => (f[4] as { response: { reason: string } }).response.reason)).toEqual(
      Array(3).fill('malformed message: not JSON, or nested too deep'),
    );
    socket.ws.close();
    await alive(backend.url);
  });
});

describe('signing up an address someone else registered', () => {
  test('a second sign-up of an unconfirmed address takes over its password and name, and ends its sessions', async () => {
    const email = uniqueEmail('taken');
    const squatter = makeClient();
    expect((await squatter.auth.signUp({ email, password: 'squatters password', options: { data: { display_name: 'Mallory' } } })).error).toBeNull();
    const { rows } = await db.query('select id from auth.users where email = $1', [email]);
    const userId = rows[0].id as string;
    // A session of the unconfirmed account (as a recovery code could have made one).
    await db.query('insert into auth.sessions (user_id) values ($1)', [userId]);

    await sleep(emailInterval);
    const owner = makeClient();
    expect((await owner.auth.signUp({ email, password: strongPassword, options: { data: { display_name: 'Rightful Owner' } } })).error).toBeNull();
    const sessions = await db.query('select count(*)::int as n from auth.sessions where user_id = $1', [userId]);
    expect(sessions.rows[0].n).toBe(0);

    const verified = await owner.auth.verifyOtp({ email, token: await latestCode(email), type: 'signup' });
    expect(verified.error).toBeNull();
    expect(verified.data.user?.user_metadata.display_name).toBe('Rightful Owner');
    const profile = await db.query('select display_name from public.profiles where id = $1', [userId]);
    expect(profile.rows[0].display_name).toBe('Rightful Owner');

    const bySquatter = await makeClient().auth.signInWithPassword({ email, password: 'squatters password' });
    expect(bySquatter.error?.code).toBe('invalid_credentials');
    expect((await makeClient().auth.signInWithPassword({ email, password: strongPassword })).error).toBeNull();
  });

  test('a confirmed account is not touched by another sign-up', async () => {
    const email = uniqueEmail('kept');
    const owner = makeClient();
    await owner.auth.signUp({ email, password: strongPassword });
    expect((await owner.auth.verifyOtp({ email, token: await latestCode(email), type: 'signup' })).error).toBeNull();
    const again = await makeClient().auth.signUp({ email, password: 'another password entirely' });
    expect(again.error?.code).toBe('user_already_exists');
    expect((await makeClient().auth.signInWithPassword({ email, password: strongPassword })).error).toBeNull();
  });
});

describe('the dev mailbox', () => {
  const mailboxUrl = (address: string) => `${backendUrl}/mailbox/v1/messages?to=${encodeURIComponent(address)}`;

  test.each([
    ['evil.test', 403],
    ['evil.test:80', 403],
    ['127.0.0.1.evil.test', 403],
    ['localhost', 200],
    [new URL(backendUrl).host, 200],
  ])('a request addressed to %s gets %i', async (host, status) => {
    const answer = await rawRequest(mailboxUrl('nobody@example.test'), { headers: { Host: host } });
    expect(answer.status).toBe(status);
  });

  test('codes and tokens never reach the log', async () => {
    const backend = await startBackend();
    try {
      const client = makeRealtimeClient({ url: backend.url });
      const email = uniqueEmail('quiet');
      expect((await client.auth.signUp({ email, password: strongPassword })).error).toBeNull();
      let code = '';
      for (let i = 0; i < 100 && !code; i++) {
        const answer = await fetch(`${backend.url}/mailbox/v1/messages?to=${encodeURIComponent(email)}`);
        code = ((await answer.json()) as { code: string }[])[0]?.code ?? '';
        if (!code) await sleep(50);
      }
      expect(code).toMatch(/^\d{6}$/);
      const verified = await client.auth.verifyOtp({ email, token: code, type: 'signup' });
      expect(verified.error).toBeNull();
      const session = verified.data.session!;
      const log = backend.log();
      expect(log).toContain('dev mailbox');
      for (const secret of [code, session.access_token, session.refresh_token]) expect(log).not.toContain(secret);
    } finally {
      await backend.stop();
    }
  });
});

describe('forged realtime events', () => {
  let alice: TestUser;
  let bob: TestUser;
  let carol: TestUser;
  beforeAll(async () => {
    [alice, bob, carol] = await Promise.all([makeUser(db, 'Alice Ahab'), makeUser(db, 'Bob Bosun'), makeUser(db, 'Carol Cook')]);
  });

  test('a presence on a conversation is keyed by its user, whatever key the client asks for', async () => {
    const conversation = await newConversation(alice, [bob, carol]);
    const watcher = await rawSocket();
    join(watcher, `conversation:${conversation}`, '1', { private: true, presence: { enabled: true, key: bob.userId } }, bob.token);
    expect((await watcher.replyTo('1')).status).toBe('ok');
    const forger = await rawSocket();
    join(forger, `conversation:${conversation}`, '1', { private: true, presence: { enabled: true, key: carol.userId } }, alice.token);
    expect((await forger.replyTo('1')).status).toBe('ok');
    forger.ws.send(JSON.stringify(['1', '2', `realtime:conversation:${conversation}`, 'presence', { type: 'presence', event: 'track', payload: { status: 'online' } }]));
    expect((await forger.replyTo('2')).status).toBe('ok');
    const diff = await waitFor(() => watcher.frames.find((f) => f[3] === 'presence_diff'), 'the presence diff');
    expect(Object.keys((diff[4] as { joins: Record<string, unknown> }).joins)).toEqual([alice.userId]);
    watcher.ws.close();
    forger.ws.close();
  });

  test('on a conversation a client broadcasts only typing as itself; the server\'s events cannot be forged', async () => {
    const conversation = await newConversation(alice, [bob]);
    const topic = `realtime:conversation:${conversation}`;
    const listener = await rawSocket();
    join(listener, `conversation:${conversation}`, '1', { private: true }, bob.token);
    expect((await listener.replyTo('1')).status).toBe('ok');
    const forger = await rawSocket();
    join(forger, `conversation:${conversation}`, '1', { private: true, broadcast: { ack: true } }, alice.token);
    expect((await forger.replyTo('1')).status).toBe('ok');
    const forged = [
      ['typing', { userId: bob.userId }],
      ['member-removed', { memberId: bob.userId }],
      ['channel-deleted', {}],
      ['file-deleted', { conversationId: conversation, messageId: randomUUID(), path: 'x', previewPath: null }],
    ] as const;
    forged.forEach(([event, payload], i) => {
      forger.ws.send(JSON.stringify(['1', `f${i}`, topic, 'broadcast', { type: 'broadcast', event, payload }]));
    });
    for (let i = 0; i < forged.length; i++) expect((await forger.replyTo(`f${i}`)).status).toBe('error');
    forger.ws.send(JSON.stringify(['1', 'ok', topic, 'broadcast', { type: 'broadcast', event: 'typing', payload: { userId: alice.userId, extra: 'x'.repeat(100) } }]));
    expect((await forger.replyTo('ok')).status).toBe('ok');
    const got = await waitFor(() => listener.frames.find((f) => f[3] === 'broadcast'), 'the typing broadcast');
    expect(got[4]).toEqual({ type: 'broadcast', event: 'typing', payload: { userId: alice.userId } });
    await sleep(200);
    expect(listener.frames.filter((f) => f[3] === 'broadcast')).toHaveLength(1);

    // The HTTP fallback keeps the same rule.
    const fallback = await rawRequest(`${backendUrl}/realtime/v1/api/broadcast`, {
      method: 'POST', headers: withKey(alice.token),
      body: JSON.stringify({ messages: [{ topic: `conversation:${conversation}`, event: 'member-removed', payload: { memberId: bob.userId }, private: true }] }),
    });
    expect(fallback.status).toBe(403);
    listener.ws.close();
    forger.ws.close();
  });

  test('an upper-case conversation id is the same topic: it hears the server and is closed on removal', async () => {
    const conversation = await newConversation(alice, [bob]);
    const shouted = `conversation:${conversation.toUpperCase()}`;
    const socket = await rawSocket();
    join(socket, shouted, '1', { private: true }, bob.token);
    expect((await socket.replyTo('1')).status).toBe('ok');
    await db.query(`select realtime.send('{"n":1}'::jsonb, 'file-deleted', $1)`, [`conversation:${conversation}`]);
    const heard = await waitFor(() => socket.frames.find((f) => f[3] === 'broadcast'), 'the server broadcast');
    expect(heard[2]).toBe(`realtime:${shouted}`);
    await removeMember(conversation, bob);
    await waitFor(() => socket.frames.find((f) => f[3] === 'phx_close'), 'the channel to close');
    const malformed = await rawSocket();
    join(malformed, 'conversation:not-a-uuid', '1', { private: true }, bob.token);
    expect((await malformed.replyTo('1')).status).toBe('error');
    socket.ws.close();
    malformed.ws.close();
  });

  test('another user\'s token on a conversation channel closes it', async () => {
    const conversation = await newConversation(alice, [bob]);
    const socket = await rawSocket();
    join(socket, `conversation:${conversation}`, '1', { private: true }, alice.token);
    expect((await socket.replyTo('1')).status).toBe('ok');
    socket.ws.send(JSON.stringify(['1', '2', `realtime:conversation:${conversation}`, 'access_token', { access_token: bob.token }]));
    await waitFor(() => socket.frames.find((f) => f[3] === 'phx_close'), 'the channel to close');
    socket.ws.close();
  });

  test('a removal racing the join never leaves the removed member subscribed', async () => {
    for (let round = 0; round < 15; round++) {
      const conversation = await newConversation(alice, [bob]);
      const socket = await rawSocket();
      join(socket, `conversation:${conversation}`, '1', { private: true }, bob.token);
      await removeMember(conversation, bob);
      const reply = await socket.replyTo('1');
      if (reply.status === 'ok') {
        await waitFor(() => socket.frames.find((f) => f[3] === 'phx_close'), `round ${round}: the channel to close`);
      }
      socket.ws.close();
    }
  });
});

describe('anonymous and oversized writes', () => {
  test('a signed-out socket may listen on a public topic but not show up on it', async () => {
    const topic = `lobby-${randomUUID()}`;
    const socket = await rawSocket();
    join(socket, topic, '1', { presence: { enabled: true } });
    expect((await socket.replyTo('1')).status).toBe('ok');
    socket.ws.send(JSON.stringify(['1', '2', `realtime:${topic}`, 'presence', { type: 'presence', event: 'track', payload: { status: 'online' } }]));
    expect(await socket.replyTo('2')).toEqual({ status: 'error', response: { reason: 'presence needs a signed-in user' } });
    socket.ws.close();
  });

  test('a broadcast over the size limit is refused on the socket and over HTTP', async () => {
    const topic = `lobby-${randomUUID()}`;
    const sender = await rawSocket();
    join(sender, topic, '1', { broadcast: { ack: true, self: true } });
    expect((await sender.replyTo('1')).status).toBe('ok');
    const big = { pad: 'x'.repeat(40 * 1024) };
    sender.ws.send(JSON.stringify(['1', '2', `realtime:${topic}`, 'broadcast', { type: 'broadcast', event: 'e', payload: big }]));
    expect((await sender.replyTo('2')).status).toBe('error');
    const viaHttp = await rawRequest(`${backendUrl}/realtime/v1/api/broadcast`, {
      method: 'POST', headers: withKey(), body: JSON.stringify({ messages: [{ topic, event: 'e', payload: big }] }),
    });
    expect(viaHttp.status).toBe(413);
    expect(sender.frames.filter((f) => f[3] === 'broadcast')).toEqual([]);
    sender.ws.close();
  });

  test('a binary broadcast whose JSON payload hides bytes after a NUL is refused and reaches nobody', async () => {
    const topic = `lobby-${randomUUID()}`;
    const listener = await rawSocket();
    join(listener, topic, '1', {});
    expect((await listener.replyTo('1')).status).toBe('ok');
    const sender = await rawSocket();
    join(sender, topic, '1', { broadcast: { ack: true } });
    expect((await sender.replyTo('1')).status).toBe('ok');
    // A user broadcast push: kind 3, the lengths of join ref, ref, topic, event and
    // metadata, the payload's encoding (1: JSON), the fields, then the payload.
    const push = (payload: Buffer) => {
      const fields = ['1', '2', `realtime:${topic}`, 'cheer'].map((f) => Buffer.from(f));
      return Buffer.concat([Buffer.from([3, ...fields.map((f) => f.length), 0, 1]), ...fields, payload]);
    };
    sender.ws.send(push(Buffer.from([0x30, 0x00, 0xff, 0x22])));  // 0, NUL, a stray byte, a quote
    expect((await sender.replyTo('2')).status).toBe('error');
    await sleep(200);
    expect(listener.frames.filter((f) => f[3] === 'broadcast')).toEqual([]);
    expect(listener.ws.readyState).toBe(WebSocket.OPEN);
    listener.ws.close();
    sender.ws.close();
  });

  test('realtime.overflow keeps a bounded number of long events', async () => {
    await db.query(
      `select realtime.send(jsonb_build_object('pad', repeat('x', 9000), 'n', n), 'e', $1, false) from generate_series(1, 1100) n`,
      [`flood-${randomUUID()}`],
    );
    const { rows } = await db.query('select count(*)::int as n from realtime.overflow');
    expect(rows[0].n).toBeLessThanOrEqual(1000);
  });
});

describe('expensive queries', () => {
  let backend: BackendProcess;
  let member: TestUser;
  let conversation: string;
  beforeAll(async () => {
    backend = await startBackend({ env: { TESSIVO_REST_STATEMENT_TIMEOUT_MS: '1' } });
    member = await makeUser(db, 'Ernie Expensive');
    conversation = await newConversation(member);
    // Without the change-feed triggers: nobody follows these rows.
    const seed = await db.connect();
    try {
      await seed.query('begin');
      await seed.query('set local session_replication_role = replica');
      await seed.query(
        `insert into public.messages (id, conversation_id, sender_id, body)
         select gen_random_uuid(), $1, $2, 'message ' || n from generate_series(1, 30000) n`,
        [conversation, member.userId],
      );
      await seed.query('commit');
    } finally {
      seed.release();
    }
  }, 60_000);
  afterAll(() => backend?.stop());

  test('a statement past the time-out is cancelled and answered, and the server goes on', async () => {
    const client = makeRealtimeClient({ url: backend.url, token: member.token });
    const { error, status } = await client.from('messages').select('id').eq('conversation_id', conversation).like('body', '%zzz%');
    expect(status).toBe(500);
    expect(error?.code).toBe('57014');
    await alive(backend.url);
  });

  test('an embedded list is capped like the top level', async () => {
    const client = makeRealtimeClient({ token: member.token });
    const { data, error } = await client.from('conversations').select('id, messages(id)').eq('id', conversation).single();
    expect(error).toBeNull();
    expect((data as { messages: unknown[] }).messages).toHaveLength(1000);
  });
});

describe('the REST catalogue under unknown names', () => {
  let backend: BackendProcess;
  let token: string;
  const loads = () => backend.log().split('\n').filter((line) => line.includes('catalogue loaded')).length;
  beforeAll(async () => {
    backend = await startBackend();
    token = (await makeUser(db, 'Cat Alogue')).token;
  }, 30_000);
  afterAll(() => backend?.stop());

  test('a burst of requests for unknown tables loads the catalogue once, and a type error loads it not at all', async () => {
    const get = (path: string) => rawRequest(`${backend.url}/rest/v1/${path}`, { headers: withKey(token) });
    expect((await get('profiles?select=id')).status).toBe(200);
    expect(loads()).toBe(1);
    // A uuid compared with a pattern: PostgreSQL's 42883 "operator does not exist".
    const typeError = await get('profiles?select=id&id=match.abc');
    expect(JSON.parse(typeError.body).code).toBe('42883');
    expect((await get('profiles?select=id')).status).toBe(200);
    expect(loads()).toBe(1);

    await sleep(1100);  // names missing from a catalogue older than a second may be new
    const answers = await Promise.all(Array.from({ length: 30 }, (_, i) => get(`no_such_table_${i}`)));
    expect(answers.every((a) => a.status === 404)).toBe(true);
    expect(loads()).toBe(2);
  });
});

describe('connections and uploads', () => {
  test('connections from one address and in total are bounded; a closed one gives its place back', async () => {
    const backend = await startBackend({ env: { TESSIVO_MAX_CONNECTIONS_PER_ADDRESS: '4', TESSIVO_MAX_CONNECTIONS: '6' } });
    const open = (localAddress: string) =>
      new Promise<Socket>((resolve, reject) => {
        const s = connect({ host: '127.0.0.1', port: backend.port, localAddress }, () => resolve(s));
        s.on('error', reject);
      });
    // Whether the server closes a fresh connection at once (a refusal) or keeps it.
    const refused = (s: Socket) =>
      new Promise<boolean>((resolve) => {
        const timer = setTimeout(() => resolve(false), 1000);
        s.once('close', () => {
          clearTimeout(timer);
          resolve(true);
        });
      });
    const held: Socket[] = [];
    // Opens connections from `localAddress` until one is refused; how many were kept.
    const fill = async (localAddress: string) => {
      for (let kept = 0; kept <= 6; kept++) {
        const s = await open(localAddress);
        if (await refused(s)) return kept;
        held.push(s);
      }
      return Infinity;
    };
    try {
      // Addresses of their own: the start's health checks (from 127.0.0.1) may keep one
      // connection of the six open for a while, or close it at any moment.
      expect(await fill('127.0.0.4')).toBe(4);
      // Another address gets the rest of the six, not four places of its own.
      const rest = await fill('127.0.0.5');
      expect(rest).toBeGreaterThanOrEqual(1);
      expect(rest).toBeLessThanOrEqual(2);
      held.shift()!.destroy();
      await sleep(200);
      const again = await open('127.0.0.5');
      expect(await refused(again)).toBe(false);
      held.push(again);
    } finally {
      for (const s of held) s.destroy();
      await sleep(200);
      await alive(backend.url);
      await backend.stop();
    }
  });

  test('a socket that joins no channel is closed after a while', async () => {
    const backend = await startBackend({ env: { TESSIVO_WS_LONELY_TIMEOUT: '1' } });
    try {
      const socket = await rawSocket(backend.url);
      const closedAt = Date.now();
      await socket.closed;
      expect(Date.now() - closedAt).toBeLessThan(10_000);
      // One with a channel stays.
      const busy = await rawSocket(backend.url);
      join(busy, 'lobby', '1', {});
      expect((await busy.replyTo('1')).status).toBe('ok');
      await sleep(2500);
      busy.ws.send(JSON.stringify([null, '2', 'phoenix', 'heartbeat', {}]));
      expect((await busy.replyTo('2')).status).toBe('ok');
      busy.ws.close();
    } finally {
      await backend.stop();
    }
  });

  test('unfinished resumable uploads are bounded per user, in number and in bytes', async () => {
    const backend = await startBackend({ env: { TESSIVO_MAX_OPEN_UPLOADS: '2', TESSIVO_MAX_OPEN_UPLOAD_BYTES: '3000' } });
    try {
      const owner = await makeUser(db, 'Una Uploader');
      const conversation = await newConversation(owner);
      const create = (length: number) => {
        const name = `${conversation}/${randomUUID()}/${randomUUID()}.bin`;
        const meta = `bucketName ${Buffer.from('attachments').toString('base64')},objectName ${Buffer.from(name).toString('base64')}`;
        return rawRequest(`${backend.url}/storage/v1/upload/resumable`, {
          method: 'POST',
          headers: { apikey: publishableKey, Authorization: `Bearer ${owner.token}`, 'Tus-Resumable': '1.0.0', 'Upload-Length': String(length), 'Upload-Metadata': meta },
        });
      };
      const first = await create(1000);
      expect(first.status).toBe(201);
      expect((await create(2500)).status).toBe(429);  // 3500 bytes announced in all
      expect((await create(1000)).status).toBe(201);
      expect((await create(10)).status).toBe(429);  // a third unfinished upload
      // Finishing one gives its place back.
      const location = String(first.headers.location);
      const patched = await rawRequest(`${backend.url}${new URL(location, backend.url).pathname}`, {
        method: 'PATCH',
        headers: { apikey: publishableKey, Authorization: `Bearer ${owner.token}`, 'Tus-Resumable': '1.0.0', 'Upload-Offset': '0', 'Content-Type': 'application/offset+octet-stream' },
        body: 'x'.repeat(1000),
      });
      expect(patched.status).toBe(204);
      expect((await create(10)).status).toBe(201);
    } finally {
      await backend.stop();
    }
  });
});

// Counts the bytes a backend sends to its database, on the way through.
class CountingLink {
  private server: Server | undefined;
  private readonly sockets = new Set<Socket>();
  port = 0;
  sent = 0;

  constructor(private readonly target: { host: string; port: number }) {}

  async open(): Promise<void> {
    const server = createServer((inbound) => {
      const outbound = connect(this.target.port, this.target.host);
      for (const s of [inbound, outbound]) {
        this.sockets.add(s);
        s.on('close', () => this.sockets.delete(s));
      }
      inbound.on('data', (chunk: Buffer) => (this.sent += chunk.length));
      inbound.on('error', () => outbound.destroy());
      outbound.on('error', () => inbound.destroy());
      inbound.pipe(outbound);
      outbound.pipe(inbound);
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', () => resolve()));
    const address = server.address();
    if (typeof address === 'object' && address) this.port = address.port;
    this.server = server;
  }

  async close(): Promise<void> {
    for (const s of this.sockets) s.destroy();
    const server = this.server;
    if (server) await new Promise((resolve) => server.close(resolve));
  }
}

describe('a database of its own: password hashing and /health', () => {
  const name = `tessivo_hostile_${randomUUID().slice(0, 8)}`;
  const ownUrl = new URL(databaseUrl);
  ownUrl.pathname = `/${name}`;
  const link = new CountingLink({ host: ownUrl.hostname, port: Number(ownUrl.port || 5432) });
  let backend: BackendProcess;
  beforeAll(async () => {
    await db.query(`create database ${name}`);
    const migrated = spawnSync(backendBinary, ['admin', 'migrate'], {
      env: { ...process.env, TESSIVO_DATABASE_URL: ownUrl.toString() },
    });
    if (migrated.status !== 0) throw new Error(`migrate failed: ${String(migrated.stderr)}`);
    await link.open();
    const proxied = new URL(ownUrl);
    proxied.port = String(link.port);
    backend = await startBackend({ databaseUrl: proxied.toString(), env: { TESSIVO_DB_CONNECTIONS: '2' } });
  }, 60_000);
  afterAll(async () => {
    await backend?.stop();
    await link.close();
    await db.query(`drop database if exists ${name} with (force)`);
  });

  test('a burst of sign-ins never holds a database transaction open while a password is hashed', async () => {
    const client = makeRealtimeClient({ url: backend.url });
    const email = uniqueEmail('hash');
    await client.auth.signUp({ email, password: strongPassword });
    let sampling = true;
    let samples = 0;
    let idleInTransaction = 0;
    const sampler = (async () => {
      while (sampling) {
        samples++;
        const { rows } = await db.query(
          `select count(*)::int as n from pg_stat_activity
           where datname = $1 and state = 'idle in transaction' and now() - state_change > interval '150 milliseconds'`,
          [name],
        );
        idleInTransaction += rows[0].n as number;
        await sleep(20);
      }
    })();
    const attempts = await Promise.all(
      Array.from({ length: 16 }, (_, i) =>
        makeRealtimeClient({ url: backend.url }).auth.signInWithPassword({ email, password: `wrong password ${i}` })),
    );
    sampling = false;
    await sampler;
    expect(attempts.map((a) => a.error?.code)).toEqual(Array(16).fill('invalid_credentials'));
    // A hash inside a transaction shows in most samples of the burst (both connections
    // wait on one hash after another). On a machine this busy with the hashing itself a few
    // samples may catch a connection between two statements of its short transaction.
    expect(samples).toBeGreaterThan(10);
    expect(idleInTransaction).toBeLessThan(samples / 4);
  });

  test('/health asks the database at most once a second, however often it is called', async () => {
    expect((await fetch(`${backend.url}/health`)).status).toBe(200);
    await sleep(1100);
    const before = link.sent;
    const answers = await Promise.all(Array.from({ length: 200 }, () => fetch(`${backend.url}/health`)));
    expect(answers.every((a) => a.status === 200)).toBe(true);
    // One probe is one short query (a few dozen bytes): 200 of them would be thousands.
    expect(link.sent - before).toBeLessThan(300);
  });
});

describe('guessing codes and passwords', () => {
  test('a new recovery code does not buy new guesses: wrong codes count per address and hour', async () => {
    const user = await makeUser(db, 'Gus Guessed');
    const client = makeRealtimeClient();
    const wrong = async (n: number) => {
      for (let i = 0; i < n; i++) {
        const { error } = await client.auth.verifyOtp({ email: user.email, token: '000000', type: 'recovery' });
        expect(error?.code).toBe('otp_expired');
      }
    };
    expect((await client.auth.resetPasswordForEmail(user.email)).error).toBeNull();
    const first = await latestCode(user.email);
    await wrong(first === '000000' ? 0 : 4);
    await sleep(emailInterval);
    const [previous] = await mailbox(user.email);
    expect((await client.auth.resetPasswordForEmail(user.email)).error).toBeNull();
    await latestCode(user.email, previous);
    await wrong(4);
    await sleep(emailInterval);
    const [older] = await mailbox(user.email);
    expect((await client.auth.resetPasswordForEmail(user.email)).error).toBeNull();
    const code = await latestCode(user.email, older);
    await wrong(2);
    // Ten wrong codes this hour: even the right one is refused now.
    const { error } = await client.auth.verifyOtp({ email: user.email, token: code, type: 'recovery' });
    expect(error?.code).toBe('over_request_rate_limit');
  }, 60_000);

  test('wrong passwords from one address up to its limit do not lock the owner out from another', async () => {
    const email = uniqueEmail('owner');
    const owner = makeClient();
    await owner.auth.signUp({ email, password: strongPassword });
    expect((await owner.auth.verifyOtp({ email, token: await latestCode(email), type: 'signup' })).error).toBeNull();
    const signIn = (password: string, localAddress: string) =>
      rawRequest(`${backendUrl}/auth/v1/token?grant_type=password`, {
        method: 'POST', headers: withKey(), body: JSON.stringify({ email, password }), localAddress,
      });
    // Wrong passwords until the limit for this address from this client (the sign-up and
    // its code counted too).
    let wrong = 0;
    while (wrong < 40 && (await signIn(`wrong password ${wrong}`, '127.0.0.1')).status === 400) wrong++;
    expect(wrong).toBeGreaterThanOrEqual(25);
    expect(wrong).toBeLessThan(40);
    expect((await signIn(strongPassword, '127.0.0.1')).status).toBe(429);
    expect((await signIn(strongPassword, '127.0.0.2')).status).toBe(200);
  }, 60_000);
});

describe('sessions', () => {
  test('a new password ends the other sessions', async () => {
    const email = uniqueEmail('moved');
    const phone = makeClient();
    await phone.auth.signUp({ email, password: strongPassword });
    expect((await phone.auth.verifyOtp({ email, token: await latestCode(email), type: 'signup' })).error).toBeNull();
    const laptop = makeClient();
    expect((await laptop.auth.signInWithPassword({ email, password: strongPassword })).error).toBeNull();
    expect((await phone.auth.updateUser({ password: 'a brand new passphrase' })).error).toBeNull();
    expect((await laptop.auth.refreshSession()).error?.code).toBe('refresh_token_not_found');
    expect((await phone.auth.getUser()).error).toBeNull();
  });

  test('a refresh token unused for longer than the idle limit ends its session', async () => {
    const email = uniqueEmail('idle');
    const client = makeClient();
    await client.auth.signUp({ email, password: strongPassword });
    const verified = await client.auth.verifyOtp({ email, token: await latestCode(email), type: 'signup' });
    const sessionId = JSON.parse(Buffer.from(verified.data.session!.access_token.split('.')[1]!, 'base64url').toString()).session_id;
    await db.query(`update auth.refresh_tokens set created_at = now() - interval '31 days' where session_id = $1`, [sessionId]);
    expect((await client.auth.refreshSession()).error?.code).toBe('session_expired');
    const { rows } = await db.query('select count(*)::int as n from auth.sessions where id = $1', [sessionId]);
    expect(rows[0].n).toBe(0);
  });

  test.each([
    ['another audience', { aud: 'somebody-else', role: 'authenticated' }],
    ['no audience', { role: 'authenticated' }],
    ['a service_role token', { aud: 'authenticated', role: 'service_role' }],
  ])('%s is refused by every service', async (_, claims) => {
    const user = await makeUser(db, 'Tom Token');
    const now = Math.floor(Date.now() / 1000);
    const token = signToken({ sub: user.userId, iat: now, exp: now + 600, ...claims });
    const headers = withKey(token);
    expect((await rawRequest(`${backendUrl}/rest/v1/profiles?select=id`, { headers })).status).toBe(401);
    expect((await rawRequest(`${backendUrl}/auth/v1/user`, { headers })).status).toBe(403);
    expect((await rawRequest(`${backendUrl}/storage/v1/object/avatars/${user.userId}/a.png`, { headers })).status).toBe(401);
    expect((await rawRequest(`${backendUrl}/functions/v1/delete-file`, { method: 'POST', headers, body: JSON.stringify({ attachmentId: randomUUID() }) })).status).toBe(401);
    const socket = await rawSocket();
    join(socket, 'lobby', '1', {}, token);
    expect((await socket.replyTo('1')).status).toBe('error');
    socket.ws.close();
  });
});

describe('downloads', () => {
  test('stored files are served as downloads, never as pages: nosniff, private, attachment unless a shown picture', async () => {
    const owner = await makeUser(db, 'Dora Download');
    const conversation = await newConversation(owner);
    const client = makeRealtimeClient({ token: owner.token });
    const files = [
      ['page.html', 'text/html', '<script>alert(1)</script>', 'attachment'],
      ['drawing.svg', 'image/svg+xml', '<svg xmlns="http://www.w3.org/2000/svg"/>', 'attachment'],
      ['photo.png', 'image/png', 'not really a png', undefined],
    ] as const;
    for (const [file, type, body, disposition] of files) {
      const path = `${conversation}/${randomUUID()}/${randomUUID()}.${file.split('.')[1]}`;
      const up = await client.storage.from('attachments').upload(path, Buffer.from(body), { contentType: type, cacheControl: 'public, max-age=31536000' });
      expect(up.error).toBeNull();
      const answer = await rawRequest(`${backendUrl}/storage/v1/object/attachments/${path}`, { headers: withKey(owner.token) });
      expect(answer.status).toBe(200);
      expect(answer.headers['x-content-type-options']).toBe('nosniff');
      expect(String(answer.headers['cache-control'])).toMatch(/^private/);
      expect(String(answer.headers['cache-control'])).not.toContain('public');
      if (disposition) expect(String(answer.headers['content-disposition'])).toMatch(/^attachment/);
      else expect(answer.headers['content-disposition']).toBeUndefined();
    }
  });
});

describe('retries after lost answers, and reading what one left', () => {
  test('send_message answers 23505 for a stored id even after the sender was removed', async () => {
    const owner = await makeUser(db, 'Sam Sender');
    const sender = await makeUser(db, 'Rita Removed');
    const conversation = await newConversation(owner, [sender]);
    const client = makeRealtimeClient({ token: sender.token });
    const id = randomUUID();
    const args = { p_id: id, p_conversation_id: conversation, p_body: 'sent once', p_client_sent_at: new Date().toISOString(), p_attachments: [] };
    expect((await client.rpc('send_message', args)).error).toBeNull();
    await removeMember(conversation, sender);
    expect((await client.rpc('send_message', args)).error?.code).toBe('23505');
    // A new message is refused as before.
    expect((await client.rpc('send_message', { ...args, p_id: randomUUID() })).error?.code).toBe('42501');
  });

  test('a creator reads a channel only while a member', async () => {
    const creator = await makeUser(db, 'Cora Creator');
    const crew = await makeUser(db, 'Carl Crew');
    const client = makeRealtimeClient({ token: creator.token });
    const id = randomUUID();
    const created = await client.from('conversations').insert({ id, kind: 'channel', name: 'galley', created_by: creator.userId }).select('id').single();
    expect(created.error).toBeNull();
    expect((await client.from('conversations').select('id').eq('id', id)).data).toEqual([{ id }]);
    // One owner at a time: the creator steps down before the channel passes on.
    await db.query(`update public.conversation_members set role = 'member' where conversation_id = $1 and user_id = $2`, [id, creator.userId]);
    await db.query(`insert into public.conversation_members (conversation_id, user_id, role) values ($1, $2, 'owner')`, [id, crew.userId]);
    await removeMember(id, creator);
    expect((await client.from('conversations').select('id').eq('id', id)).data).toEqual([]);
  });

  test('a database URL never reaches the log in clear, whatever its form', async () => {
    const urls = [
      'postgresql://authenticator:hunter2-in-url@127.0.0.1:1/tessivo',
      'postgresql://authenticator@127.0.0.1:1/tessivo?password=hunter2-in-query',
      'host=127.0.0.1 port=1 user=authenticator password=hunter2-keyword dbname=tessivo',
      'postgresql://authenticator:hunter2-malformed@[::1/tessivo',
    ];
    for (const url of urls) {
      const backend = await startBackend({ databaseUrl: url, healthy: false });
      await fetch(`${backend.url}/health`);
      await fetch(`${backend.url}/rest/v1/profiles`, { headers: { apikey: publishableKey } });
      await backend.stop();
      const log = backend.log();
      expect(log, url).toContain('***');
      expect(log, url).not.toMatch(/hunter2/);
    }
  });
});
