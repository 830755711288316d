// Realtime as the interface uses it, through the real realtime-js inside supabase-js: the
// change feed, private conversation channels with presence and broadcasts, the server's
// own broadcasts (realtime.send), protocol edge cases on a raw socket, and a second and a
// restarted backend process on the same database.
import { randomUUID } from 'node:crypto';

import type { RealtimeChannel, SupabaseClient } from '@supabase/supabase-js';
import pg from 'pg';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import WebSocket from 'ws';

import { backendUrl, databaseUrl, publishableKey } from './helpers';
import { makeRealtimeClient, makeUser, startBackend, waitFor, type BackendProcess, type TestUser as ConfirmedUser } from './realtime_support';

const db = new pg.Pool({ connectionString: databaseUrl, max: 2 });
afterAll(() => db.end());

type Status = 'SUBSCRIBED' | 'CHANNEL_ERROR' | 'TIMED_OUT' | 'CLOSED';

async function newConversation(owner: ConfirmedUser, members: ConfirmedUser[] = [], kind = 'channel'): Promise<string> {
  const id = randomUUID();
  await db.query('insert into public.conversations (id, kind, name, created_by) values ($1, $2, $3, $4)', [
    id, kind, kind === 'channel' ? `deck-${id.slice(0, 6)}` : null, owner.userId,
  ]);
  // The creator's own member row comes from the schema's trigger.
  for (const m of members) await addMember(id, m);
  return id;
}

async function addMember(conversation: string, user: ConfirmedUser): Promise<void> {
  await db.query(
    `insert into public.conversation_members (conversation_id, user_id, role) values ($1, $2, 'member')
     on conflict do nothing`,
    [conversation, user.userId],
  );
}

async function insertMessage(conversation: string, sender: ConfirmedUser, body = 'hello'): Promise<string> {
  const id = randomUUID();
  await db.query('insert into public.messages (id, conversation_id, sender_id, body) values ($1, $2, $3, $4)', [
    id, conversation, sender.userId, body,
  ]);
  return id;
}

// The statuses a channel reported, in order.
function subscribe(channel: RealtimeChannel): Status[] {
  const statuses: Status[] = [];
  channel.subscribe((status) => statuses.push(status as Status));
  return statuses;
}

interface Change {
  table: string;
  eventType: string;
  new: Record<string, unknown>;
}

// The change feed exactly as the interface opens it: one topic per feed, six listeners,
// no row filters.
async function openFeed(user: ConfirmedUser, client: SupabaseClient = user.client) {
  await client.realtime.setAuth();
  const changes: Change[] = [];
  const channel = client.channel(`changes:${user.userId}:${randomUUID()}`);
  const listen = [
    ['messages', 'INSERT'], ['messages', 'UPDATE'], ['conversation_members', 'INSERT'],
    ['conversation_members', 'UPDATE'], ['message_attachments', 'INSERT'],
    ['call_participants', 'INSERT'], ['call_participants', 'UPDATE'],
  ] as const;
  for (const [table, event] of listen) {
    channel.on('postgres_changes', { event, schema: 'public', table }, (payload) => {
      changes.push(payload as unknown as Change);
    });
  }
  const statuses = subscribe(channel);
  await waitFor(() => (statuses.includes('SUBSCRIBED') ? true : undefined), 'the feed to subscribe');
  return { channel, changes, statuses };
}

async function openConversation(user: ConfirmedUser, conversation: string, client: SupabaseClient = user.client) {
  await client.realtime.setAuth();
  const broadcasts: { event: string; payload: Record<string, unknown> }[] = [];
  const channel = client.channel(`conversation:${conversation}`, {
    config: { private: true, presence: { key: user.userId } },
  });
  channel.on('presence', { event: 'sync' }, () => undefined);
  for (const event of ['typing', 'member-removed', 'channel-deleted', 'file-deleted']) {
    channel.on('broadcast', { event }, (message) => broadcasts.push({ event, payload: message.payload }));
  }
  const statuses = subscribe(channel);
  return { channel, broadcasts, statuses };
}

// Online wins over away across a user's devices, as the interface folds presence.
function presenceMap(channel: RealtimeChannel): Record<string, string> {
  const map: Record<string, string> = {};
  for (const [key, metas] of Object.entries(channel.presenceState<{ status?: string }>())) {
    if (metas.some((m) => m.status === 'online')) map[key] = 'online';
    else if (metas.some((m) => m.status === 'away')) map[key] = 'away';
  }
  return map;
}

let alice: ConfirmedUser;
let bob: ConfirmedUser;
let carol: ConfirmedUser;

beforeAll(async () => {
  [alice, bob, carol] = await Promise.all([
    makeUser(db, 'Alice Ahab'), makeUser(db, 'Bob Bosun'), makeUser(db, 'Carol Cook'),
  ]);
});

describe('private conversation channels', () => {
  test('a member subscribes; a non-member gets CHANNEL_ERROR and nothing of the topic', async () => {
    const conversation = await newConversation(alice, [bob]);
    const member = await openConversation(bob, conversation);
    const outsider = await openConversation(carol, conversation);
    await waitFor(() => (member.statuses.includes('SUBSCRIBED') ? true : undefined), 'member SUBSCRIBED');
    await waitFor(() => (outsider.statuses.includes('CHANNEL_ERROR') ? true : undefined), 'outsider CHANNEL_ERROR');
    expect(outsider.statuses).not.toContain('SUBSCRIBED');

    await db.query(`select realtime.send('{"conversationId":"x"}'::jsonb, 'file-deleted', $1)`, [`conversation:${conversation}`]);
    await waitFor(() => member.broadcasts.find((b) => b.event === 'file-deleted'), 'the server broadcast');
    expect(outsider.broadcasts).toEqual([]);
    await bob.client.removeChannel(member.channel);
    await carol.client.removeChannel(outsider.channel);
  });

  test('presence: one user online on one device and away on another shows online; leaving removes it', async () => {
    const conversation = await newConversation(alice, [bob]);
    const secondDevice = await deviceOf(alice);
    const watcher = await openConversation(bob, conversation);
    const phone = await openConversation(alice, conversation);
    const laptop = await openConversation(alice, conversation, secondDevice);
    for (const c of [watcher, phone, laptop]) {
      await waitFor(() => (c.statuses.includes('SUBSCRIBED') ? true : undefined), 'SUBSCRIBED');
    }
    expect(await phone.channel.track({ status: 'online' })).toBe('ok');
    expect(await laptop.channel.track({ status: 'away' })).toBe('ok');
    await waitFor(() => (watcher.channel.presenceState()[alice.userId]?.length === 2 ? true : undefined), 'two presences');
    expect(presenceMap(watcher.channel)).toEqual({ [alice.userId]: 'online' });

    // A late joiner gets the whole state at once.
    const late = await openConversation(bob, conversation, await deviceOf(bob));
    await waitFor(() => (presenceMap(late.channel)[alice.userId] === 'online' ? true : undefined), 'state on join');

    await alice.client.removeChannel(phone.channel);
    await waitFor(() => (presenceMap(watcher.channel)[alice.userId] === 'away' ? true : undefined), 'away after the phone left');
    await secondDevice.realtime.disconnect();
    await waitFor(() => (presenceMap(watcher.channel)[alice.userId] === undefined ? true : undefined), 'gone after the socket closed');
    await bob.client.removeChannel(watcher.channel);
  });

  test.each(['1.0.0', '2.0.0'])('serializer %s: a broadcast reaches the others and is not echoed to the sender', async (vsn) => {
    const conversation = await newConversation(alice, [bob]);
    const a = await openConversation(alice, conversation, await deviceOf(alice, { vsn }));
    const b = await openConversation(bob, conversation, await deviceOf(bob, { vsn }));
    for (const c of [a, b]) await waitFor(() => (c.statuses.includes('SUBSCRIBED') ? true : undefined), 'SUBSCRIBED');
    expect(await a.channel.send({ type: 'broadcast', event: 'typing', payload: { userId: alice.userId } })).toBe('ok');
    const got = await waitFor(() => b.broadcasts.find((x) => x.event === 'typing'), 'typing');
    expect(got.payload).toEqual({ userId: alice.userId });
    // Anything the sender would have had arrives before a later message of its own channel.
    await db.query(`select realtime.send('{}'::jsonb, 'channel-deleted', $1)`, [`conversation:${conversation}`]);
    await waitFor(() => a.broadcasts.find((x) => x.event === 'channel-deleted'), 'the later server broadcast');
    expect(a.broadcasts.map((x) => x.event)).toEqual(['channel-deleted']);
  });

  test('a removed member hears member-removed and is dropped from the topic; a deleted channel closes for everyone', async () => {
    const conversation = await newConversation(alice, [bob, carol]);
    const owner = await openConversation(alice, conversation);
    const removed = await openConversation(bob, conversation);
    const stays = await openConversation(carol, conversation);
    for (const c of [owner, removed, stays]) {
      await waitFor(() => (c.statuses.includes('SUBSCRIBED') ? true : undefined), 'SUBSCRIBED');
    }
    await db.query('delete from public.conversation_members where conversation_id = $1 and user_id = $2', [conversation, bob.userId]);
    await waitFor(() => (removed.statuses.includes('CLOSED') ? true : undefined), 'the removed member CLOSED');
    expect(removed.broadcasts).toEqual([{ event: 'member-removed', payload: { memberId: bob.userId } }]);
    expect(owner.statuses).toEqual(['SUBSCRIBED']);

    // Typing after the removal no longer reaches the removed member.
    await owner.channel.send({ type: 'broadcast', event: 'typing', payload: { userId: alice.userId } });
    await waitFor(() => stays.broadcasts.find((b) => b.event === 'typing'), 'typing to the remaining member');
    expect(removed.broadcasts.map((b) => b.event)).toEqual(['member-removed']);

    await db.query('delete from public.conversations where id = $1', [conversation]);
    for (const c of [owner, stays]) {
      await waitFor(() => (c.statuses.includes('CLOSED') ? true : undefined), 'CLOSED after the deletion');
      expect(c.broadcasts.map((b) => b.event)).toContain('channel-deleted');
    }
  });

  // Only the server says who is gone (a client's member-removed is refused): once for a
  // member who leaves, once for a member removed by someone else.
  test('a member who leaves or is removed is heard gone by those who stay, from the server', async () => {
    const conversation = await newConversation(alice, [bob, carol]);
    const owner = await openConversation(alice, conversation);
    const leaver = await openConversation(bob, conversation);
    const stays = await openConversation(carol, conversation);
    for (const c of [owner, leaver, stays]) {
      await waitFor(() => (c.statuses.includes('SUBSCRIBED') ? true : undefined), 'SUBSCRIBED');
    }
    const left = await bob.client
      .from('conversation_members')
      .delete()
      .eq('conversation_id', conversation)
      .eq('user_id', bob.userId)
      .select();
    expect(left.error).toBeNull();
    expect(left.data).toHaveLength(1);
    for (const c of [owner, stays]) {
      const heard = await waitFor(() => c.broadcasts.find((b) => b.event === 'member-removed'), 'member-removed');
      expect(heard.payload).toEqual({ memberId: bob.userId });
    }
    await waitFor(() => (leaver.statuses.includes('CLOSED') ? true : undefined), 'the leaver CLOSED');

    // The owner removes Carol: Carol's channel closes, and the owner hears it from the server.
    const removed = await alice.client
      .from('conversation_members')
      .delete()
      .eq('conversation_id', conversation)
      .eq('user_id', carol.userId)
      .select();
    expect(removed.data).toHaveLength(1);
    await waitFor(() => (stays.statuses.includes('CLOSED') ? true : undefined), 'the removed member CLOSED');
    await db.query(`select realtime.send('{}'::jsonb, 'file-deleted', $1)`, [`conversation:${conversation}`]);
    await waitFor(() => owner.broadcasts.find((b) => b.event === 'file-deleted'), 'a later server broadcast');
    expect(owner.broadcasts.map((b) => [b.event, b.payload])).toEqual([
      ['member-removed', { memberId: bob.userId }],
      ['member-removed', { memberId: carol.userId }],
      ['file-deleted', {}],
    ]);
  });

  test('the HTTP fallback delivers a broadcast sent before joining, for members only', async () => {
    const conversation = await newConversation(alice, [bob]);
    const listener = await openConversation(bob, conversation);
    await waitFor(() => (listener.statuses.includes('SUBSCRIBED') ? true : undefined), 'SUBSCRIBED');
    await alice.client.realtime.setAuth();
    const unjoined = alice.client.channel(`conversation:${conversation}`, { config: { private: true } });
    expect(await unjoined.send({ type: 'broadcast', event: 'typing', payload: { userId: alice.userId } })).toBe('ok');
    await waitFor(() => listener.broadcasts.find((b) => b.event === 'typing'), 'the fallback broadcast');

    await carol.client.realtime.setAuth();
    const outsider = carol.client.channel(`conversation:${conversation}`, { config: { private: true } });
    expect(await outsider.send({ type: 'broadcast', event: 'typing', payload: { userId: carol.userId } })).toBe('error');
    await alice.client.removeChannel(unjoined);
    await carol.client.removeChannel(outsider);
  });
});

// A second device of a user: a client of its own with the same access token.
async function deviceOf(user: ConfirmedUser, options: { vsn?: string; url?: string } = {}): Promise<SupabaseClient> {
  return makeRealtimeClient({ ...options, token: user.token });
}

describe('the change feed', () => {
  test('every followed row change arrives with the fields the interface reads', async () => {
    const feed = await openFeed(bob);
    const conversation = await newConversation(alice, [bob]);

    const messageId = await insertMessage(conversation, alice, 'Ahoy');
    await db.query(`update public.messages set edited_at = now(), body = 'Ahoy!' where id = $1`, [messageId]);
    await db.query(
      `insert into public.message_attachments (message_id, conversation_id, storage_path, preview_path, file_name, mime_type, size_bytes)
       values ($1, $2, $3, null, 'chart.png', 'image/png', 2048)`,
      [messageId, conversation, `${conversation}/${messageId}/${randomUUID()}.png`],
    );
    await db.query('update public.conversation_members set last_read_at = now() where conversation_id = $1 and user_id = $2', [
      conversation, bob.userId,
    ]);
    await addMember(conversation, carol);
    await db.query('insert into public.call_participants (conversation_id, user_id) values ($1, $2)', [conversation, alice.userId]);
    await db.query('update public.call_participants set left_at = now() where conversation_id = $1', [conversation]);

    const expected = [
      ['conversation_members', 'INSERT'], ['messages', 'INSERT'], ['messages', 'UPDATE'], ['message_attachments', 'INSERT'],
      ['conversation_members', 'UPDATE'], ['conversation_members', 'INSERT'],
      ['call_participants', 'INSERT'], ['call_participants', 'UPDATE'],
    ];
    // Bob belongs to conversations of earlier tests too; a change committed there just before
    // this feed was opened may still be on its way, so only this conversation's changes count.
    // The creator's member row was committed before Bob joined, but the feed picks a row's
    // recipients when it reads the row; if Bob belongs by then, it may reach him too. That row
    // is no secret to a member, so it is left out of the order checked here.
    const changes = () =>
      feed.changes.filter(
        (c) => c.new.conversation_id === conversation && !(c.table === 'conversation_members' && c.new.user_id === alice.userId),
      );
    await waitFor(() => (changes().length >= expected.length ? true : undefined), 'eight changes');
    // In commit order.
    expect(changes().map((c) => [c.table, c.eventType])).toEqual(expected);

    const [own, inserted, updated, attachment, read, joined, callStart, callEnd] = changes().map((c) => c.new);
    // The new member's own member row reaches them: they belong to the conversation now.
    expect(own).toMatchObject({ conversation_id: conversation, user_id: bob.userId, role: 'member' });
    const isTime = (v: unknown) => typeof v === 'string' && !Number.isNaN(Date.parse(v));
    expect(inserted).toMatchObject({ id: messageId, conversation_id: conversation, sender_id: alice.userId, body: 'Ahoy',
      reply_to: null, client_sent_at: null, edited_at: null, deleted_at: null });
    expect(isTime(inserted!.created_at)).toBe(true);
    expect(updated).toMatchObject({ id: messageId, body: 'Ahoy!' });
    expect(isTime(updated!.edited_at)).toBe(true);
    expect(attachment).toMatchObject({ message_id: messageId, conversation_id: conversation, file_name: 'chart.png',
      mime_type: 'image/png', size_bytes: 2048, preview_path: null });
    expect(typeof attachment!.id).toBe('string');
    expect(typeof attachment!.storage_path).toBe('string');
    expect(read).toMatchObject({ conversation_id: conversation, user_id: bob.userId, role: 'member' });
    expect(isTime(read!.last_read_at)).toBe(true);
    expect(joined).toMatchObject({ conversation_id: conversation, user_id: carol.userId, role: 'member', last_read_at: null });
    expect(callStart).toMatchObject({ conversation_id: conversation, user_id: alice.userId, left_at: null });
    expect(isTime(callEnd!.left_at)).toBe(true);
    await bob.client.removeChannel(feed.channel);
  });

  test('rows of conversations the user does not belong to never arrive; a message too long for one notification does', async () => {
    const mine = await newConversation(alice, [bob]);
    const theirs = await newConversation(alice, [carol]);
    const feed = await openFeed(bob);
    await insertMessage(theirs, alice, 'secret');
    await addMember(theirs, alice);  // no-op conflict: nothing changes
    await db.query(`select realtime.send('{}'::jsonb, 'typing', $1)`, [`conversation:${theirs}`]);
    const long = 'é'.repeat(8000);
    const visible = await insertMessage(mine, alice, long);
    await waitFor(() => feed.changes.find((c) => c.new.id === visible), 'the own conversation message');
    expect(new Set(feed.changes.map((c) => c.new.conversation_id))).toEqual(new Set([mine]));
    expect(feed.changes.find((c) => c.new.id === visible)!.new.body).toBe(long);

    // Joining later opens the conversation's rows; leaving closes them again.
    await addMember(theirs, bob);
    const afterJoin = await insertMessage(theirs, alice, 'welcome');
    await waitFor(() => feed.changes.find((c) => c.new.id === afterJoin), 'a message after joining');
    await db.query('delete from public.conversation_members where conversation_id = $1 and user_id = $2', [theirs, bob.userId]);
    const afterLeave = await insertMessage(theirs, alice, 'after you left');
    const marker = await insertMessage(mine, alice, 'marker');
    await waitFor(() => feed.changes.find((c) => c.new.id === marker), 'the marker');
    expect(feed.changes.find((c) => c.new.id === afterLeave)).toBeUndefined();
    await bob.client.removeChannel(feed.channel);
  });

  test('when the access token expires the server closes the channel, saying why', async () => {
    const shortLived = await makeUser(db, 'Dana Dinghy', 3);
    const systemMessages: { status: string; message: string }[] = [];
    const channel = shortLived.client.channel(`changes:${shortLived.userId}:${randomUUID()}`);
    channel.on('system', {}, (payload) => systemMessages.push(payload));
    channel.on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'messages' }, () => undefined);
    const statuses = subscribe(channel);
    await waitFor(() => (statuses.includes('SUBSCRIBED') ? true : undefined), 'SUBSCRIBED');
    await waitFor(() => (statuses.includes('CLOSED') ? true : undefined), 'CLOSED at expiry', 8000);
    expect(systemMessages.map((m) => [m.status, m.message])).toContainEqual(['error', 'Token has expired']);
  });

  test('a signed-out feed subscribes but receives no rows', async () => {
    const conversation = await newConversation(alice, [bob]);
    const anonymous = makeRealtimeClient();
    const changes: unknown[] = [];
    const channel = anonymous.channel(`changes:anon:${randomUUID()}`)
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'messages' }, (p) => changes.push(p));
    const statuses = subscribe(channel);
    await waitFor(() => (statuses.includes('SUBSCRIBED') ? true : undefined), 'SUBSCRIBED');
    const watcher = await openFeed(bob);
    const id = await insertMessage(conversation, alice);
    await waitFor(() => watcher.changes.find((c) => c.new.id === id), 'the member feed');
    expect(changes).toEqual([]);
    await anonymous.removeChannel(channel);
    await bob.client.removeChannel(watcher.channel);
  });
});

describe('the socket itself', () => {
  function rawSocket(vsn = '2.0.0'): Promise<{ ws: WebSocket; frames: unknown[]; closed: Promise<number> }> {
    const url = `${backendUrl.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${publishableKey}&vsn=${vsn}`;
    const ws = new WebSocket(url);
    const frames: unknown[] = [];
    ws.on('message', (data) => frames.push(JSON.parse(String(data))));
    const closed = new Promise<number>((resolve) => ws.on('close', (code) => resolve(code)));
    return new Promise((resolve, reject) => {
      ws.on('open', () => resolve({ ws, frames, closed }));
      ws.on('error', reject);
    });
  }

  test('heartbeats are answered; malformed frames get an error and the socket stays', async () => {
    const { ws, frames } = await rawSocket();
    const bad = ['not json', '{"an":"object"}', '[1,2,3]', '[null,"7",42,"x",{}]', '[null,"8","t","phx_join",[]]'];
    for (const frame of bad) ws.send(frame);
    ws.send(Buffer.from([9, 1, 2]));
    ws.send(JSON.stringify([null, '99', 'phoenix', 'heartbeat', {}]));
    const beat = await waitFor(() => frames.find((f) => (f as unknown[])[1] === '99'), 'the heartbeat reply');
    expect(beat).toEqual([null, '99', 'phoenix', 'phx_reply', { status: 'ok', response: {} }]);
    const errors = frames.filter((f) => (f as { 4: { status: string } })[4].status === 'error');
    expect(errors).toHaveLength(bad.length + 1);
    ws.close();
  });

  test('a push to a topic that was not joined is refused', async () => {
    const { ws, frames } = await rawSocket();
    ws.send(JSON.stringify(['1', '2', 'realtime:nowhere', 'broadcast', { type: 'broadcast', event: 'x', payload: {} }]));
    const reply = await waitFor(() => frames[0], 'the reply');
    expect(reply).toEqual(['1', '2', 'realtime:nowhere', 'phx_reply', { status: 'error', response: { reason: 'unmatched topic' } }]);
    ws.close();
  });

  test('a frame over the size limit closes the socket with 1009', async () => {
    const { ws, closed } = await rawSocket();
    ws.send(JSON.stringify([null, '1', 'phoenix', 'heartbeat', { pad: 'x'.repeat(300 * 1024) }]));
    expect(await closed).toBe(1009);
  });

  test('a flood past the rate limit is refused message by message', async () => {
    const { ws, frames } = await rawSocket();
    for (let i = 0; i < 400; i++) ws.send(JSON.stringify([null, String(i), 'phoenix', 'heartbeat', {}]));
    await waitFor(() => (frames.length >= 400 ? true : undefined), 'all answers');
    const refused = frames.filter((f) => JSON.stringify(f).includes('rate limit'));
    expect(refused.length).toBeGreaterThan(100);
    expect(frames.filter((f) => (f as { 4: { status: string } })[4].status === 'ok').length).toBeGreaterThanOrEqual(200);
    ws.close();
  });

  // 50 KB of base64 from random bytes, made for each row.
  const RANDOM_PAD = `select encode(string_agg(decode(md5(random()::text || n::text || g::text), 'hex'), ''::bytea), 'base64') from generate_series(1, 2344) g`;

  test('a reader that cannot keep up is disconnected while the others get everything', async () => {
    const topic = `slow-reader-${randomUUID()}`;
    const join = (ws: WebSocket) =>
      ws.send(JSON.stringify(['1', '1', `realtime:${topic}`, 'phx_join', { config: { broadcast: { self: false }, private: false } }]));
    const slow = await rawSocket();
    const healthy = await rawSocket();
    for (const s of [slow, healthy]) {
      join(s.ws);
      await waitFor(() => s.frames.find((f) => (f as unknown[])[3] === 'phx_reply'), 'the join reply');
    }
    const broadcasts = (frames: unknown[]) => frames.filter((f) => (f as unknown[])[3] === 'broadcast').length;
    // The slow reader stops reading: the server's frames fill the kernel's buffers, then the
    // socket's queue. About 40 MB is more than both hold, also deflated on the socket: the
    // padding is random, so it stays about 30 MB on the wire. It goes out in batches that the
    // healthy reader takes in one by one, so only the slow reader falls behind. Deliveries
    // go out in event order, so once the healthy reader has a batch, every frame of it for
    // the slow reader has been queued or refused.
    (slow.ws as unknown as { _socket: { pause(): void; resume(): void } })._socket.pause();
    const batches = 16, perBatch = 50;
    for (let batch = 1; batch <= batches; batch++) {
      await db.query(
        `select realtime.send(jsonb_build_object('n', n, 'pad', (${RANDOM_PAD})), 'typing', $1, false) from generate_series(1, $2::int) n`,
        [topic, perBatch],
      );
      await waitFor(() => (broadcasts(healthy.frames) >= batch * perBatch ? true : undefined), `batch ${batch}`, 20_000);
    }
    expect(broadcasts(healthy.frames)).toBe(batches * perBatch);

    (slow.ws as unknown as { _socket: { pause(): void; resume(): void } })._socket.resume();
    expect(await slow.closed).toBe(1006);
    expect(broadcasts(slow.frames)).toBeLessThan(batches * perBatch);
    expect((await fetch(`${backendUrl}/health`)).status).toBe(200);
    healthy.ws.close();
  }, 120_000);

  test('an unknown serializer version is refused before the upgrade', async () => {
    await expect(rawSocket('3.0.0')).rejects.toThrow(/400/);
  });
});

describe('more than one backend process', () => {
  let second: BackendProcess;
  beforeAll(async () => {
    second = await startBackend();
  }, 30_000);
  afterAll(() => second?.stop());

  test('broadcasts, server broadcasts and row changes reach sockets on every process', async () => {
    const conversation = await newConversation(alice, [bob]);
    const here = await openConversation(alice, conversation);
    const elsewhereClient = await deviceOf(bob, { url: second.url });
    const there = await openConversation(bob, conversation, elsewhereClient);
    const feedThere = await openFeed(bob, elsewhereClient);
    for (const c of [here, there]) await waitFor(() => (c.statuses.includes('SUBSCRIBED') ? true : undefined), 'SUBSCRIBED');
    // Each process learns of the other within its peer check.
    await new Promise((resolve) => setTimeout(resolve, 5500));
    await here.channel.send({ type: 'broadcast', event: 'typing', payload: { userId: alice.userId } });
    await waitFor(() => there.broadcasts.find((b) => b.event === 'typing'), 'typing on the other process');
    await db.query(`select realtime.send('{}'::jsonb, 'channel-deleted', $1)`, [`conversation:${conversation}`]);
    await waitFor(() => there.broadcasts.find((b) => b.event === 'channel-deleted'), 'server broadcast on the other process');
    const id = await insertMessage(conversation, alice);
    await waitFor(() => feedThere.changes.find((c) => c.new.id === id), 'row change on the other process');
    await elsewhereClient.realtime.disconnect();
  }, 30_000);

  test('after its backend restarts, a client rejoins by itself and reports SUBSCRIBED again', async () => {
    const client = await deviceOf(bob, { url: second.url });
    const feed = await openFeed(bob, client);
    await second.restart();
    await waitFor(() => (feed.statuses.filter((s) => s === 'SUBSCRIBED').length >= 2 ? true : undefined), 'SUBSCRIBED again', 20_000);
    expect(feed.statuses[1]).toBe('CHANNEL_ERROR');
    const conversation = await newConversation(alice, [bob]);
    const id = await insertMessage(conversation, alice);
    await waitFor(() => feed.changes.find((c) => c.new.id === id), 'a change after the restart');
    await client.realtime.disconnect();
  }, 40_000);
});
