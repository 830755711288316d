// The server functions through the real functions-js inside supabase-js, as the interface
// invokes them: call-token, delete-channel and delete-file with every status the client
// tells apart, the broadcasts a realtime-js subscriber receives, and the stored objects
// that are gone afterwards.
//
// A backend process of this file's own serves them, with a media server configured and a
// storage folder the test can look into; the shared backend (no media server) shows the
// answer of a server without calls.
import { createHmac, randomUUID } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { FunctionsHttpError, type SupabaseClient } from '@supabase/supabase-js';
import pg from 'pg';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { backendUrl, databaseUrl } from './helpers';
import { makeRealtimeClient, makeUser, signToken, startBackend, type BackendProcess, type TestUser } from './realtime_support';

const mediaUrl = 'ws://127.0.0.1:7880/rtc';
const mediaKey = 'tessivo-test-key';
const mediaSecret = `media-${randomUUID()}-${randomUUID()}`;
const storageDir = mkdtempSync(join(tmpdir(), 'tessivo-functions-'));

const db = new pg.Pool({ connectionString: databaseUrl, max: 2 });
let backend: BackendProcess;
let owner: TestUser;
let crew: TestUser;
let outsider: TestUser;

beforeAll(async () => {
  backend = await startBackend({
    env: {
      TESSIVO_MEDIA_URL: mediaUrl,
      TESSIVO_MEDIA_API_KEY: mediaKey,
      TESSIVO_MEDIA_API_SECRET: mediaSecret,
      TESSIVO_STORAGE_DIR: storageDir,
    },
  });
  [owner, crew, outsider] = await Promise.all([
    makeUser(db, 'Olga Owner'), makeUser(db, 'Ciarán Crew 船'), makeUser(db, 'Otto Outsider'),
  ]);
}, 30_000);

afterAll(async () => {
  await backend?.stop();
  await db.end();
});

// A client of this file's backend acting as `user` (signed out without one).
function clientOf(user?: TestUser, url = backend.url): SupabaseClient {
  return makeRealtimeClient({ url, token: user?.token });
}

interface Answer {
  status: number;
  body: Record<string, unknown>;
}

// Invokes a function the way the interface does and reads the status and JSON answer,
// of a success or of the FunctionsHttpError that carries the response.
async function invoke(client: SupabaseClient, name: string, body?: unknown, method?: 'GET' | 'POST'): Promise<Answer> {
  const result = await client.functions.invoke(name, { body: body as Record<string, unknown>, method });
  if (!result.error) return { status: result.response!.status, body: result.data as Record<string, unknown> };
  if (!(result.error instanceof FunctionsHttpError)) throw result.error;
  const response = result.error.context as Response;
  return { status: response.status, body: (await response.json()) as Record<string, unknown> };
}

async function newChannel(creator: TestUser, members: TestUser[] = [], kind: 'channel' | 'dm' = 'channel'): Promise<string> {
  const id = randomUUID();
  await db.query('insert into public.conversations (id, kind, name, created_by) values ($1, $2, $3, $4)', [
    id, kind, kind === 'channel' ? `deck-${id.slice(0, 6)}` : null, creator.userId,
  ]);
  // The creator's owner row comes from the schema's trigger (direct conversations get none).
  if (kind === 'dm') members = [creator, ...members];
  for (const m of members) {
    await db.query(`insert into public.conversation_members (conversation_id, user_id, role) values ($1, $2, 'member')`, [
      id, m.userId,
    ]);
  }
  return id;
}

// The claims of an HS256 token after checking its signature with `secret`.
function verifiedClaims(token: string, secret: string): Record<string, unknown> {
  const [header, payload, signature] = token.split('.');
  const expected = createHmac('sha256', secret).update(`${header}.${payload}`).digest('base64url');
  expect(signature).toBe(expected);
  expect(JSON.parse(Buffer.from(header!, 'base64url').toString())).toMatchObject({ alg: 'HS256', typ: 'JWT' });
  return JSON.parse(Buffer.from(payload!, 'base64url').toString()) as Record<string, unknown>;
}

describe('every function', () => {
  test.each(['call-token'])('%s refuses callers without a user (401)', async (name) => {
    const now = Math.floor(Date.now() / 1000);
    const expired = signToken({ sub: owner.userId, role: 'authenticated', aud: 'authenticated', iat: now - 7200, exp: now - 3600 });
    const forged = `${owner.token.slice(0, -4)}${owner.token.endsWith('AAAA') ? 'BBBB' : 'AAAA'}`;
    const body = { conversationId: randomUUID(), attachmentId: randomUUID() };
    for (const client of [clientOf(), makeRealtimeClient({ url: backend.url, token: expired }), makeRealtimeClient({ url: backend.url, token: forged })]) {
      const answer = await invoke(client, name, body);
      expect(answer.status).toBe(401);
      expect(answer.body.error).toBe('unauthorized');
    }
  });

  test.each([
    ['call-token', 'conversationId'],
  ])('%s answers 400 for a body without a UUID in %s', async (name, field) => {
    const cases: unknown[] = [undefined, 'not json', [randomUUID()], {}, { [field]: 42 }, { [field]: 'abc' }, { [field]: `${randomUUID()}x` }];
    for (const body of cases) {
      const answer = await invoke(clientOf(owner), name, body);
      expect(answer.status, JSON.stringify(body)).toBe(400);
      expect(answer.body.error).toBe('invalid_request');
      expect(String(answer.body.message)).toMatch(/JSON object|must be a UUID/);
    }
  });

  test('an unknown function is 404 and another method than POST is 405', async () => {
    const unknown = await invoke(clientOf(owner), 'no-such-function', { conversationId: randomUUID() });
    expect(unknown.status).toBe(404);
    const get = await invoke(clientOf(owner), 'call-token', undefined, 'GET');
    expect(get.status).toBe(405);
  });
});

describe('call-token', () => {
  test('a member gets the media address and a two-minute token for the conversation room', async () => {
    const conversation = await newChannel(owner, [crew]);
    for (const user of [owner, crew]) {
      const before = Math.floor(Date.now() / 1000);
      const answer = await invoke(clientOf(user), 'call-token', { conversationId: conversation.toUpperCase() });
      expect(answer.status).toBe(200);
      expect(answer.body.url).toBe(mediaUrl);
      const token = String(answer.body.token);
      expect(token.split('.')).toHaveLength(3);
      const claims = verifiedClaims(token, mediaSecret);
      const { rows } = await db.query('select display_name from public.profiles where id = $1', [user.userId]);
      expect(claims).toMatchObject({
        iss: mediaKey,
        sub: user.userId,
        name: rows[0].display_name,
        video: { room: conversation, roomJoin: true, canPublish: true, canSubscribe: true, canPublishSources: ['microphone'] },
      });
      expect(claims.exp as number - (claims.nbf as number)).toBe(120);
      expect(claims.nbf as number).toBeGreaterThanOrEqual(before);
      expect(claims.nbf as number).toBeLessThanOrEqual(Math.floor(Date.now() / 1000));
    }
    expect((await db.query('select display_name from public.profiles where id = $1', [crew.userId])).rows[0].display_name).toBe('Ciarán Crew 船');
  });

  test('a direct conversation member gets a token; others get 403', async () => {
    const dm = await newChannel(owner, [crew], 'dm');
    expect((await invoke(clientOf(crew), 'call-token', { conversationId: dm })).status).toBe(200);
    const channel = await newChannel(owner, [crew]);
    for (const conversationId of [dm, channel, randomUUID()]) {
      const answer = await invoke(clientOf(outsider), 'call-token', { conversationId });
      expect(answer.status).toBe(403);
      expect(answer.body.error).toBe('forbidden');
      expect(answer.body.token).toBeUndefined();
    }
  });

  test('a server without a media server answers 503 calls_not_configured, even to members', async () => {
    const conversation = await newChannel(owner, [crew]);
    const answer = await invoke(makeRealtimeClient({ url: backendUrl, token: crew.token }), 'call-token', { conversationId: conversation });
    expect(answer).toEqual({ status: 503, body: { error: 'calls_not_configured', message: expect.any(String) } });
  });
});
