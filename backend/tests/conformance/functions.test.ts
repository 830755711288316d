// The server functions through the real functions-js inside supabase-js, as the interface
// invokes them: call-token, delete-channel and delete-file with every status the client
// tells apart, the broadcasts a realtime-js subscriber receives, and the stored objects
// that are gone afterwards.
//
// A backend process of this file's own serves them, with a storage folder the test can look
// into and no media server, which shows the answer of a server without calls; call-token on
// a server with a media server is media.test.ts.
import { randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

import { FunctionsHttpError, type SupabaseClient } from '@supabase/supabase-js';
import pg from 'pg';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { databaseUrl } from './helpers';
import { makeRealtimeClient, makeUser, signToken, startBackend, waitFor, type BackendProcess, type TestUser } from './realtime_support';

const storageDir = mkdtempSync(join(tmpdir(), 'tessivo-functions-'));

const db = new pg.Pool({ connectionString: databaseUrl, max: 2 });
let backend: BackendProcess;
let owner: TestUser;
let crew: TestUser;
let outsider: TestUser;

beforeAll(async () => {
  backend = await startBackend({
    env: { TESSIVO_STORAGE_DIR: storageDir },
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

describe('every function', () => {
  test.each(['call-token', 'delete-channel', 'delete-file'])('%s refuses callers without a user (401)', async (name) => {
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
    ['delete-channel', 'conversationId'],
    ['delete-file', 'attachmentId'],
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
  test('a server without a media server answers 503 calls_not_configured, even to members', async () => {
    const conversation = await newChannel(owner, [crew]);
    const answer = await invoke(clientOf(crew), 'call-token', { conversationId: conversation });
    expect(answer).toEqual({ status: 503, body: { error: 'calls_not_configured', message: expect.any(String) } });
  });
});

// A stored object of bucket "attachments": its bytes where the storage service keeps them
// and its row, as an upload leaves them.
async function storeObject(name: string, bytes = 'some bytes'): Promise<void> {
  const file = join(storageDir, 'objects', 'attachments', name);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, bytes);
  await db.query(
    `insert into storage.objects (bucket_id, name, metadata)
     values ('attachments', $1, jsonb_build_object('mimetype', 'image/png', 'size', $2::bigint))`,
    [name, Buffer.byteLength(bytes)],
  );
}

async function objectsLeft(names: string[]): Promise<string[]> {
  const { rows } = await db.query<{ name: string }>(
    `select name from storage.objects where bucket_id = 'attachments' and name = any($1::text[]) order by name`,
    [names],
  );
  const files = names.filter((n) => existsSync(join(storageDir, 'objects', 'attachments', n)));
  return [...rows.map((r) => `row ${r.name}`), ...files.map((n) => `file ${n}`)];
}

interface StoredFile {
  attachmentId: string;
  path: string;
  previewPath: string | null;
}

// A message of `sender` with its files stored and attached, as send_message leaves it.
async function messageWithFiles(
  conversation: string, sender: TestUser, body: string, files: { preview: boolean }[],
): Promise<{ messageId: string; files: StoredFile[] }> {
  const messageId = randomUUID();
  await db.query('insert into public.messages (id, conversation_id, sender_id, body) values ($1, $2, $3, $4)', [
    messageId, conversation, sender.userId, body,
  ]);
  const stored: StoredFile[] = [];
  for (const f of files) {
    const fileId = randomUUID();
    const path = `${conversation}/${messageId}/${fileId}.png`;
    const previewPath = f.preview ? `${conversation}/${messageId}/${fileId}-preview.webp` : null;
    await storeObject(path);
    if (previewPath) await storeObject(previewPath, 'preview');
    const { rows } = await db.query<{ id: string }>(
      `insert into public.message_attachments (message_id, conversation_id, storage_path, preview_path, file_name, mime_type, size_bytes)
       values ($1, $2, $3, $4, 'deck plan.png', 'image/png', 10) returning id`,
      [messageId, conversation, path, previewPath],
    );
    stored.push({ attachmentId: rows[0]!.id, path, previewPath });
  }
  return { messageId, files: stored };
}

// A member's socket on the conversation's topic, as the interface joins it, recording the
// server's broadcasts and the channel's statuses.
async function listen(user: TestUser, conversation: string) {
  const client = clientOf(user);
  await client.realtime.setAuth();
  const broadcasts: { event: string; payload: Record<string, unknown> }[] = [];
  const statuses: string[] = [];
  const channel = client.channel(`conversation:${conversation}`, { config: { private: true, presence: { key: user.userId } } });
  for (const event of ['channel-deleted', 'file-deleted']) {
    channel.on('broadcast', { event }, (message) => broadcasts.push({ event, payload: message.payload as Record<string, unknown> }));
  }
  channel.subscribe((status) => statuses.push(status));
  await waitFor(() => (statuses.includes('SUBSCRIBED') ? true : undefined), `${conversation} SUBSCRIBED`);
  return { client, broadcasts, statuses };
}

describe('delete-channel', () => {
  test('the owner deletes the channel, its messages, files and stored objects; members hear channel-deleted', async () => {
    const conversation = await newChannel(owner, [crew]);
    const message = await messageWithFiles(conversation, crew, 'plans', [{ preview: true }, { preview: false }]);
    const elsewhere = await newChannel(owner, [crew]);
    const kept = await messageWithFiles(elsewhere, crew, '', [{ preview: true }]);
    const ownerSocket = await listen(owner, conversation);
    const crewSocket = await listen(crew, conversation);
    const names = message.files.flatMap((f) => [f.path, ...(f.previewPath ? [f.previewPath] : [])]);
    expect(await objectsLeft(names)).toHaveLength(6);

    const answer = await invoke(clientOf(owner), 'delete-channel', { conversationId: conversation });
    expect(answer.status).toBe(200);

    for (const socket of [ownerSocket, crewSocket]) {
      await waitFor(() => (socket.statuses.includes('CLOSED') ? true : undefined), 'the topic to close');
      expect(socket.broadcasts.map((b) => b.event)).toEqual(['channel-deleted']);
    }
    const counts = await db.query(
      `select (select count(*) from public.conversations where id = $1)::int as conversations,
              (select count(*) from public.conversation_members where conversation_id = $1)::int as members,
              (select count(*) from public.messages where conversation_id = $1)::int as messages,
              (select count(*) from public.message_attachments where conversation_id = $1)::int as attachments`,
      [conversation],
    );
    expect(counts.rows[0]).toEqual({ conversations: 0, members: 0, messages: 0, attachments: 0 });
    expect(await objectsLeft(names)).toEqual([]);
    expect(existsSync(join(storageDir, 'objects', 'attachments', conversation))).toBe(false);
    // Another conversation's files stay.
    const keptNames = [kept.files[0]!.path, kept.files[0]!.previewPath!];
    expect(await objectsLeft(keptNames)).toHaveLength(4);

    // Deleted already (a retry after a lost answer): done, not "couldn't be deleted".
    const again = await invoke(clientOf(owner), 'delete-channel', { conversationId: conversation });
    expect(again).toEqual({ status: 200, body: { deleted: true } });
  });

  test('anyone but the owner gets 403 and nothing is deleted', async () => {
    const admin = await makeUser(db, 'Ada Admin');
    const conversation = await newChannel(owner, [crew, admin]);
    await db.query(`update public.conversation_members set role = 'admin' where conversation_id = $1 and user_id = $2`, [
      conversation, admin.userId,
    ]);
    const message = await messageWithFiles(conversation, crew, '', [{ preview: true }]);
    const dm = await newChannel(owner, [crew], 'dm');
    const attempts: [TestUser, string][] = [[crew, conversation], [admin, conversation], [outsider, conversation], [owner, dm], [crew, dm]];
    for (const [user, conversationId] of attempts) {
      const answer = await invoke(clientOf(user), 'delete-channel', { conversationId });
      expect(answer.status, `${user.email} on ${conversationId}`).toBe(403);
      expect(answer.body.error).toBe('forbidden');
    }
    const { rows } = await db.query('select count(*)::int as n from public.conversations where id = any($1::uuid[])', [[conversation, dm]]);
    expect(rows[0].n).toBe(2);
    expect(await objectsLeft([message.files[0]!.path, message.files[0]!.previewPath!])).toHaveLength(4);
  });

  test('a channel that is not there counts as deleted', async () => {
    const answer = await invoke(clientOf(owner), 'delete-channel', { conversationId: randomUUID() });
    expect(answer).toEqual({ status: 200, body: { deleted: true } });
  });
});

describe('delete-file', () => {
  test('the sender deletes a file and its preview; the message with text stays; members hear file-deleted', async () => {
    const conversation = await newChannel(owner, [crew]);
    const message = await messageWithFiles(conversation, crew, 'two plans', [{ preview: true }, { preview: true }]);
    const [gone, stays] = message.files as [StoredFile, StoredFile];
    const ownerSocket = await listen(owner, conversation);

    const answer = await invoke(clientOf(crew), 'delete-file', { attachmentId: gone.attachmentId });
    expect(answer).toEqual({ status: 200, body: { messageDeleted: false } });

    const heard = await waitFor(() => ownerSocket.broadcasts.find((b) => b.event === 'file-deleted'), 'file-deleted');
    expect(heard.payload).toEqual({ conversationId: conversation, messageId: message.messageId, path: gone.path, previewPath: gone.previewPath });
    expect(await objectsLeft([gone.path, gone.previewPath!])).toEqual([]);
    expect(await objectsLeft([stays.path, stays.previewPath!])).toHaveLength(4);
    const { rows } = await db.query(
      `select m.deleted_at, array(select a.id::text from public.message_attachments a where a.message_id = m.id) as files
       from public.messages m where m.id = $1`,
      [message.messageId],
    );
    expect(rows[0]).toEqual({ deleted_at: null, files: [stays.attachmentId] });
    await ownerSocket.client.removeAllChannels();
  });

  test.each([
    ['no text', '', true],
    ['only blanks', ' \n\t', true],
    ['text', 'see the plan', false],
  ])('deleting the last file of a message with %s: messageDeleted %s', async (_what, body, deleted) => {
    const conversation = await newChannel(owner, [crew]);
    const message = await messageWithFiles(conversation, crew, body, [{ preview: false }]);
    const file = message.files[0]!;
    const crewSocket = await listen(crew, conversation);

    const answer = await invoke(clientOf(crew), 'delete-file', { attachmentId: file.attachmentId });
    expect(answer).toEqual({ status: 200, body: { messageDeleted: deleted } });
    const { rows } = await db.query('select deleted_at from public.messages where id = $1', [message.messageId]);
    expect(rows[0].deleted_at !== null).toBe(deleted);
    const heard = await waitFor(() => crewSocket.broadcasts.find((b) => b.event === 'file-deleted'), 'file-deleted');
    expect(heard.payload).toEqual({ conversationId: conversation, messageId: message.messageId, path: file.path, previewPath: null });
    expect(await objectsLeft([file.path])).toEqual([]);
    await crewSocket.client.removeAllChannels();
  });

  test('anyone but the sender gets 403; a file that is not there counts as deleted', async () => {
    const conversation = await newChannel(owner, [crew]);
    const message = await messageWithFiles(conversation, crew, '', [{ preview: true }]);
    const file = message.files[0]!;
    for (const user of [owner, outsider]) {
      const answer = await invoke(clientOf(user), 'delete-file', { attachmentId: file.attachmentId });
      expect(answer.status, user.email).toBe(403);
      expect(answer.body.error).toBe('forbidden');
    }
    expect(await objectsLeft([file.path, file.previewPath!])).toHaveLength(4);
    const { rows } = await db.query('select count(*)::int as n from public.message_attachments where id = $1', [file.attachmentId]);
    expect(rows[0].n).toBe(1);

    expect((await invoke(clientOf(crew), 'delete-file', { attachmentId: file.attachmentId })).status).toBe(200);
    // A retry after a lost answer, and a file never there: done, not "couldn't be deleted".
    for (const attachmentId of [file.attachmentId, randomUUID()]) {
      const answer = await invoke(clientOf(crew), 'delete-file', { attachmentId });
      expect(answer).toEqual({ status: 200, body: { messageDeleted: false } });
    }
  });
});
