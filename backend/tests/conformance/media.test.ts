// Calls on the real media server: call-token as the interface invokes it, the token at Janus
// (stored-token authentication and the room's allowed list), and call_participants following
// the AudioBridge rooms through Janus's events — joins, leaves, a client that vanishes,
// a second device, a removed member, a deleted channel, and joins that do not match their
// token. Sessions are opened without media: AudioBridge counts a participant from its join.
//
// Runs against the shared backend and Janus of stage 40, which posts its events to it.
import { createHmac, randomUUID } from 'node:crypto';

import { FunctionsHttpError } from '@supabase/supabase-js';
import pg from 'pg';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { backendUrl, databaseUrl } from './helpers';
import {
  admin,
  errorCodeOf,
  JanusClient,
  janusWsUrl,
  roomParticipants,
  storedTokens,
  tokenClaims,
} from './janus_support';
import { makeRealtimeClient, makeUser, startBackend, type TestUser } from './realtime_support';

const db = new pg.Pool({ connectionString: databaseUrl, max: 2 });
const tokenSecret = process.env.TESSIVO_CALL_TOKEN_SECRET ?? '';
const eventsSecret = process.env.TESSIVO_JANUS_EVENTS_SECRET ?? '';
let owner: TestUser;
let crew: TestUser;
let outsider: TestUser;
const clients: JanusClient[] = [];

beforeAll(async () => {
  [owner, crew, outsider] = await Promise.all([
    makeUser(db, 'Olga Owner'),
    makeUser(db, 'Ciarán Crew 船'),
    makeUser(db, 'Otto Outsider'),
  ]);
}, 30_000);

afterAll(async () => {
  for (const c of clients) c.close();
  await db.end();
});

async function newChannel(members: TestUser[] = []): Promise<string> {
  const id = randomUUID();
  await db.query(
    'insert into public.conversations (id, kind, name, created_by) values ($1, $2, $3, $4)',
    [id, 'channel', `deck-${id.slice(0, 6)}`, owner.userId],
  );
  for (const m of members) {
    await db.query(
      `insert into public.conversation_members (conversation_id, user_id, role) values ($1, $2, 'member')`,
      [id, m.userId],
    );
  }
  return id;
}

interface Answer {
  status: number;
  body: Record<string, unknown>;
}

async function callToken(
  user: TestUser,
  conversationId: string,
  url = backendUrl,
): Promise<Answer> {
  const client = makeRealtimeClient({ url, token: user.token });
  const result = await client.functions.invoke('call-token', { body: { conversationId } });
  if (!result.error)
    return { status: result.response!.status, body: result.data as Record<string, unknown> };
  if (!(result.error instanceof FunctionsHttpError)) throw result.error;
  const response = result.error.context as Response;
  return { status: response.status, body: (await response.json()) as Record<string, unknown> };
}

async function tokenFor(user: TestUser, conversationId: string): Promise<string> {
  const answer = await callToken(user, conversationId);
  expect(answer.status).toBe(200);
  return String(answer.body.token);
}

/** A session of `user` in the conversation's room, joined as its token says. */
async function joined(user: TestUser, conversationId: string): Promise<JanusClient> {
  const token = await tokenFor(user, conversationId);
  const client = await JanusClient.open(token);
  clients.push(client);
  expect(errorCodeOf(await client.attach())).toBe(0);
  const claims = tokenClaims(token);
  const reply = await client.join(claims.room, claims.pid, claims.name);
  expect(errorCodeOf(reply)).toBe(0);
  return client;
}

interface Row {
  user_id: string;
  left_at: Date | null;
}

async function rows(conversationId: string): Promise<Row[]> {
  const { rows } = await db.query<Row>(
    'select user_id::text, left_at from public.call_participants where conversation_id = $1 order by user_id',
    [conversationId],
  );
  return rows;
}

/** Polls until `check` holds (Janus's events reach the backend asynchronously). */
async function eventually<T>(
  read: () => Promise<T>,
  check: (value: T) => boolean,
  ms = 20_000,
): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await read();
    if (check(value)) return value;
    if (Date.now() > deadline) throw new Error(`still ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const inCall = (list: Row[]) =>
  list
    .filter((r) => r.left_at === null)
    .map((r) => r.user_id)
    .sort();
const pidsOf = (...clients: JanusClient[]) => clients.map((c) => tokenClaims(c.token).pid).sort();

describe('call-token', () => {
  test('a member gets the Janus address and a two-minute token for the conversation room, known to Janus', async () => {
    const conversation = await newChannel([crew]);
    for (const user of [owner, crew]) {
      const before = Math.floor(Date.now() / 1000);
      const answer = await callToken(user, conversation.toUpperCase());
      expect(answer.status).toBe(200);
      expect(answer.body.url).toBe(janusWsUrl);
      const token = String(answer.body.token);
      const [header, payload, signature] = token.split('.');
      expect(signature).toBe(
        createHmac('sha256', tokenSecret).update(`${header}.${payload}`).digest('base64url'),
      );
      const claims = JSON.parse(Buffer.from(payload!, 'base64url').toString()) as Record<
        string,
        unknown
      >;
      const { rows: profile } = await db.query(
        'select display_name from public.profiles where id = $1',
        [user.userId],
      );
      expect(claims).toMatchObject({
        sub: user.userId,
        name: profile[0].display_name,
        room: conversation,
      });
      expect(String(claims.pid).startsWith(`${user.userId}.`)).toBe(true);
      expect((claims.exp as number) - (claims.nbf as number)).toBe(120);
      expect(claims.nbf as number).toBeGreaterThanOrEqual(before);
      expect(await storedTokens()).toContain(token);
    }
  });

  test('a non-member gets 403 and no token, and cannot join the room with a token of another room', async () => {
    const conversation = await newChannel([crew]);
    const answer = await callToken(outsider, conversation);
    expect(answer.status).toBe(403);
    expect(answer.body).toMatchObject({ error: 'forbidden' });
    expect(answer.body.token).toBeUndefined();

    // The room exists once a member asked to join; a room of the outsider's own opens a
    // session, but not the other room.
    await tokenFor(crew, conversation);
    const own = await newChannel([outsider]);
    const token = await tokenFor(outsider, own);
    const client = await JanusClient.open(token);
    clients.push(client);
    expect(errorCodeOf(await client.attach())).toBe(0);
    const claims = tokenClaims(token);
    for (const [participant, display] of [
      [claims.pid, claims.name],
      [`${crew.userId}.0123456789abcdef`, 'Ciarán Crew 船'],
    ]) {
      expect(errorCodeOf(await client.join(conversation, participant!, display!))).toBe(489);
    }
    expect(await roomParticipants(conversation)).toEqual([]);
  });

  test('Janus refuses tokens it was never given, and a token once it expired', async () => {
    const stranger = await JanusClient.open(`x.${randomUUID()}.y`);
    clients.push(stranger);
    expect(errorCodeOf(await stranger.attach())).toBe(403);

    // A backend of this test's own issues tokens that expire after two seconds; its sweep
    // takes an unused expired token out of Janus within the next few seconds.
    const shortLived = await startBackend({
      env: {
        TESSIVO_MEDIA_URL: janusWsUrl,
        TESSIVO_MEDIA_API_KEY: 'conformance',
        TESSIVO_MEDIA_API_SECRET: tokenSecret,
        TESSIVO_MEDIA_ADMIN_URL: process.env.TESSIVO_TEST_JANUS_ADMIN_URL!,
        TESSIVO_MEDIA_ADMIN_SECRET: process.env.TESSIVO_JANUS_ADMIN_SECRET!,
        TESSIVO_MEDIA_EVENTS_SECRET: eventsSecret,
        TESSIVO_MEDIA_TOKEN_SECONDS: '2',
      },
    });
    try {
      const conversation = await newChannel([crew]);
      const answer = await callToken(crew, conversation, shortLived.url);
      expect(answer.status).toBe(200);
      const token = String(answer.body.token);
      expect(tokenClaims(token).exp - tokenClaims(token).nbf).toBe(2);
      await eventually(storedTokens, (tokens) => !tokens.includes(token), 25_000);
      const late = await JanusClient.open(token);
      clients.push(late);
      expect(errorCodeOf(await late.attach())).toBe(403);
    } finally {
      await shortLived.stop();
    }
  }, 40_000);
});

describe('call_participants follows the room', () => {
  test('a join opens a row, a leave closes it, a new join opens it again, a killed client closes it', async () => {
    const conversation = await newChannel([crew]);
    const ann = await joined(owner, conversation);
    await eventually(
      () => rows(conversation),
      (r) => inCall(r).join() === owner.userId,
    );
    const bob = await joined(crew, conversation);
    await eventually(
      () => rows(conversation),
      (r) => inCall(r).length === 2,
    );

    expect(errorCodeOf(await ann.message({ request: 'leave' }))).toBe(0);
    await eventually(
      () => rows(conversation),
      (r) => inCall(r).join() === crew.userId,
    );

    const again = await joined(owner, conversation);
    await eventually(
      () => rows(conversation),
      (r) => inCall(r).length === 2,
    );
    expect(await roomParticipants(conversation)).toEqual(pidsOf(bob, again));

    // A client that vanishes without leaving: its session outlives the socket for the
    // reclaim time, then Janus ends it and the row closes.
    bob.kill();
    const after = await eventually(
      () => rows(conversation),
      (r) => inCall(r).join() === owner.userId,
      40_000,
    );
    expect(after.find((r) => r.user_id === crew.userId)?.left_at).toBeInstanceOf(Date);
    expect(await roomParticipants(conversation)).toEqual(pidsOf(again));
  }, 60_000);

  test('a second device of the same user ends the first, and the user stays in the call', async () => {
    const conversation = await newChannel([crew]);
    const first = await joined(crew, conversation);
    await eventually(
      () => rows(conversation),
      (r) => inCall(r).length === 1,
    );
    const second = await joined(crew, conversation);
    const kicked = await first.notified((d) => typeof d.kicked === 'string');
    expect(kicked.kicked).toBe(tokenClaims(first.token).pid);
    // The first device heard of the second before it was taken out.
    const arrived = first.events.findIndex((e) => e.plugindata?.data.audiobridge === 'joined');
    const removed = first.events.findIndex((e) => e.plugindata?.data.kicked !== undefined);
    expect(arrived).toBeGreaterThanOrEqual(0);
    expect(arrived).toBeLessThan(removed);
    expect(
      await eventually(
        () => roomParticipants(conversation),
        (p) => p?.length === 1,
      ),
    ).toEqual(pidsOf(second));
    expect(inCall(await rows(conversation))).toEqual([crew.userId]);
  });

  test('removing a member takes them out of the room and closes their row', async () => {
    const conversation = await newChannel([crew]);
    const ann = await joined(owner, conversation);
    const bob = await joined(crew, conversation);
    await eventually(
      () => rows(conversation),
      (r) => inCall(r).length === 2,
    );
    await db.query(
      'delete from public.conversation_members where conversation_id = $1 and user_id = $2',
      [conversation, crew.userId],
    );
    const kicked = await bob.notified((d) => d.kicked === tokenClaims(bob.token).pid);
    expect(kicked.room).toBe(conversation);
    expect(
      await eventually(
        () => roomParticipants(conversation),
        (p) => p?.length === 1,
      ),
    ).toEqual(pidsOf(ann));
    expect(inCall(await rows(conversation))).toEqual([owner.userId]);
    // Nor can their earlier token bring them back.
    expect(
      errorCodeOf(
        await bob.join(conversation, tokenClaims(bob.token).pid, tokenClaims(bob.token).name),
      ),
    ).toBe(489);
  });

  test('deleting a channel destroys its room', async () => {
    const conversation = await newChannel([crew]);
    const bob = await joined(crew, conversation);
    await eventually(
      () => rows(conversation),
      (r) => inCall(r).length === 1,
    );
    const client = makeRealtimeClient({ token: owner.token });
    const deleted = await client.functions.invoke('delete-channel', {
      body: { conversationId: conversation },
    });
    expect(deleted.error).toBeNull();
    expect(await bob.notified((d) => d.audiobridge === 'destroyed')).toMatchObject({
      room: conversation,
    });
    expect(await roomParticipants(conversation)).toBeNull();
  });

  test.each([
    { name: 'another participant id', change: { participant: 'someone-else' } },
    { name: 'another name', change: { display: 'The Captain' } },
    { name: 'the id of another member', change: { other: true } },
  ])('a join that does not match its token is taken out: $name', async ({ change }) => {
    const conversation = await newChannel([crew]);
    const ann = await joined(owner, conversation);
    const token = await tokenFor(crew, conversation);
    const claims = tokenClaims(token);
    const mallory = await JanusClient.open(token);
    clients.push(mallory);
    expect(errorCodeOf(await mallory.attach())).toBe(0);
    const participant = change.other
      ? `${owner.userId}.0123456789abcdef`
      : (change.participant ?? claims.pid);
    expect(
      errorCodeOf(await mallory.join(conversation, participant, change.display ?? claims.name)),
    ).toBe(0);
    await mallory.notified((d) => d.kicked === participant);
    expect(
      await eventually(
        () => roomParticipants(conversation),
        (p) => p?.length === 1,
      ),
    ).toEqual(pidsOf(ann));
    expect(inCall(await rows(conversation))).toEqual([owner.userId]);
  });

  test("changing one's name in the room is taken out as well", async () => {
    const conversation = await newChannel([crew]);
    const bob = await joined(crew, conversation);
    await eventually(
      () => rows(conversation),
      (r) => inCall(r).length === 1,
    );
    expect(errorCodeOf(await bob.message({ request: 'configure', display: 'Olga Owner' }))).toBe(0);
    await bob.notified((d) => d.kicked === tokenClaims(bob.token).pid);
    await eventually(
      () => rows(conversation),
      (r) => inCall(r).length === 0,
    );
  });
});

describe('the event route', () => {
  const events = `${backendUrl}/media/v1/events`;
  const basic = (user: string, secret: string) =>
    `Basic ${Buffer.from(`${user}:${secret}`).toString('base64')}`;
  test.each<{ name: string; headers: Record<string, string>; status: number }>([
    { name: 'no credentials', headers: {}, status: 401 },
    {
      name: 'a wrong password',
      headers: { Authorization: basic('janus', `${eventsSecret}x`) },
      status: 401,
    },
    { name: 'another user', headers: { Authorization: basic('admin', eventsSecret) }, status: 401 },
    {
      name: 'the publishable key',
      headers: { apikey: process.env.TESSIVO_PUBLISHABLE_KEY ?? '' },
      status: 401,
    },
  ])('refuses $name', async ({ headers, status }) => {
    const response = await fetch(events, { method: 'POST', headers, body: '[]' });
    expect(response.status).toBe(status);
  });

  test('takes what Janus posts and refuses what is not JSON', async () => {
    const authorization = basic('janus', eventsSecret);
    const ok = await fetch(events, {
      method: 'POST',
      headers: { Authorization: authorization },
      body: '[]',
    });
    expect(ok.status).toBe(204);
    const garbage = await fetch(events, {
      method: 'POST',
      headers: { Authorization: authorization },
      body: 'nonsense',
    });
    expect(garbage.status).toBe(400);
    // Events about rooms that are not conversations change nothing and are accepted.
    const stray = await fetch(events, {
      method: 'POST',
      headers: { Authorization: authorization },
      body: JSON.stringify([
        {
          type: 64,
          timestamp: 1,
          event: {
            plugin: 'janus.plugin.audiobridge',
            data: { event: 'left', room: 'lobby', id: 'x' },
          },
        },
      ]),
    });
    expect(stray.status).toBe(204);
  });

  test('the admin API answers nobody without the secret', async () => {
    const reply = await fetch(process.env.TESSIVO_TEST_JANUS_ADMIN_URL!, {
      method: 'POST',
      body: JSON.stringify({
        janus: 'list_tokens',
        transaction: 't',
        admin_secret: 'janusoverlord',
      }),
    });
    expect(((await reply.json()) as { error?: { code: number } }).error?.code).toBe(403);
    expect(((await admin({ janus: 'list_tokens' })) as { janus: string }).janus).toBe('success');
  });
});
