// /rest/v1/ as the interface uses it: every table operation and database function the
// client makes, built with the real supabase-js exactly as the client builds them,
// against the real database and its row-level policies.
import { randomUUID } from 'node:crypto';

import { afterAll, beforeAll, describe, expect, test } from 'vitest';

// The client's own names, column lists, page sizes, filters and row readers: the requests
// below are the client's requests, and every answer must be one the client accepts.
import { keysetFilter, quoteFilterValue } from '../../../client/backend/filters';
import { COLUMNS, PAGE, pageLimit, RPC, TABLE } from '../../../client/backend/names';
import { toConversationSummary } from '../../../client/backend/overview';
import {
  parseCallParticipantRow,
  parseChannelRow,
  parseFileStillThereRow,
  parseList,
  parseMemberRow,
  parseMessageRow,
  parseProfileRow,
  parseSharedFileRow,
} from '../../../client/backend/rows';
import { apiFetch, backendUrl, publishableKey } from './helpers';
import {
  accessToken,
  addMember,
  adminQuery,
  clientWithToken,
  closeFixtures,
  person,
  type Person,
  signToken,
  storeObject,
} from './rest-fixtures';

interface MessageRow {
  id: string;
  conversation_id: string;
  sender_id: string;
  body: string;
  created_at: string;
  deleted_at: string | null;
  message_attachments?: { id: string; storage_path: string; preview_path: string | null; file_name: string; mime_type: string; size_bytes: number }[];
}

afterAll(closeFixtures);

async function createChannel(owner: Person, name = 'deck-ops'): Promise<string> {
  const id = randomUUID();
  const { error, status } = await owner.client
    .from('conversations')
    .insert({ id, kind: 'channel', name, topic: null, created_by: owner.id });
  expect(error).toBeNull();
  expect(status).toBe(201);
  return id;
}

async function sendMessage(sender: Person, conversationId: string, body: string, attachments: unknown[] = [], id = randomUUID()) {
  return sender.client
    .rpc(RPC.sendMessage, {
      p_id: id,
      p_conversation_id: conversationId,
      p_body: body,
      p_client_sent_at: new Date().toISOString(),
      p_attachments: attachments,
    })
    .single<MessageRow>();
}

describe('message pages', () => {
  let owner: Person;
  let conversationId: string;
  let all: MessageRow[] = [];

  beforeAll(async () => {
    owner = await person('Pager');
    conversationId = await createChannel(owner);
    // 130 messages; every three share one created_at, so ties are broken by id.
    await adminQuery(
      `insert into messages (id, conversation_id, sender_id, body, created_at)
       select gen_random_uuid(), $1, $2, 'm' || n, timestamptz '2024-05-01 10:00:00.123456+00' + ((n / 3) * interval '1 second')
       from generate_series(0, 129) n`,
      [conversationId, owner.id],
    );
    // One message carries a file.
    const withFile = randomUUID();
    const path = `${conversationId}/${withFile}/${randomUUID()}.png`;
    await storeObject(path, owner.id);
    const sent = await sendMessage(owner, conversationId, 'with a file', [{ storage_path: path, preview_path: null, file_name: 'chart.png' }], withFile);
    expect(sent.error).toBeNull();
    all = await adminQuery<MessageRow>(
      `select id, created_at::text from messages where conversation_id = $1 order by created_at, id`,
      [conversationId],
    );
    expect(all).toHaveLength(131);
  });

  const page = (client: Person['client']) =>
    client.from(TABLE.messages).select(COLUMNS.message).eq('conversation_id', conversationId);

  test('latest, then older pages meet without gaps or repeats across equal times', async () => {
    const seen: MessageRow[] = [];
    let result = await page(owner.client)
      .order('created_at', { ascending: false })
      .order('id', { ascending: false })
      .limit(pageLimit(PAGE.messages));
    for (;;) {
      expect(result.error).toBeNull();
      expect(parseList(result.data, parseMessageRow)).not.toBeNull();
      const rows = result.data as unknown as MessageRow[];
      const more = rows.length === pageLimit(PAGE.messages);
      seen.unshift(...rows.slice(0, PAGE.messages).reverse());
      if (!more) break;
      const oldest = seen[0]!;
      result = await page(owner.client)
        .or(keysetFilter('before', oldest.created_at, oldest.id))
        .order('created_at', { ascending: false })
        .order('id', { ascending: false })
        .limit(pageLimit(PAGE.messages));
    }
    expect(seen.map((m) => m.id)).toEqual(all.map((m) => m.id));
  });

  test('newer pages from the oldest message, ascending', async () => {
    const first = await page(owner.client).order('created_at').order('id').limit(1);
    const seen: MessageRow[] = [...(first.data as unknown as MessageRow[])];
    for (;;) {
      const newest = seen[seen.length - 1]!;
      const result = await page(owner.client)
        .or(keysetFilter('after', newest.created_at, newest.id))
        .order('created_at', { ascending: true })
        .order('id', { ascending: true })
        .limit(pageLimit(PAGE.messages));
      expect(result.error).toBeNull();
      expect(parseList(result.data, parseMessageRow)).not.toBeNull();
      const rows = result.data as unknown as MessageRow[];
      seen.push(...rows.slice(0, PAGE.messages));
      if (rows.length < pageLimit(PAGE.messages)) break;
    }
    expect(seen.map((m) => m.id)).toEqual(all.map((m) => m.id));
  });

  test('rows carry the message columns and their attachments, times as the database wrote them', async () => {
    const { data, error } = await page(owner.client).order('created_at', { ascending: false }).order('id', { ascending: false }).limit(2);
    expect(error).toBeNull();
    const [newest, next] = data as unknown as MessageRow[];
    expect(Object.keys(newest!)).toEqual([
      'id', 'conversation_id', 'sender_id', 'body', 'reply_to', 'client_sent_at', 'created_at', 'edited_at', 'deleted_at', 'message_attachments',
    ]);
    expect(newest!.body).toBe('with a file');
    expect(newest!.message_attachments).toEqual([
      expect.objectContaining({ file_name: 'chart.png', mime_type: 'image/png', size_bytes: 2048, preview_path: null }),
    ]);
    expect(next!.message_attachments).toEqual([]);
    expect(next!.created_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+\+00:00$/);
  });

  test('message by id with maybeSingle: the row, or nothing', async () => {
    const one = await owner.client.from(TABLE.messages).select(COLUMNS.message).eq('id', all[5]!.id).maybeSingle<MessageRow>();
    expect(one.error).toBeNull();
    expect(parseMessageRow(one.data)?.id).toBe(all[5]!.id);
    const none = await owner.client.from('messages').select(COLUMNS.message).eq('id', randomUUID()).maybeSingle();
    expect(none).toMatchObject({ data: null, error: null, status: 200 });
  });

  test('a stranger reads no rows of the conversation', async () => {
    const stranger = await person();
    const { data, error } = await page(stranger.client).limit(51);
    expect(error).toBeNull();
    expect(data).toEqual([]);
  });
});

describe('shared files', () => {
  let owner: Person;
  let member: Person;
  let conversationId: string;
  const expected: string[] = [];

  beforeAll(async () => {
    owner = await person('Filer');
    member = await person('Deckhand');
    conversationId = await createChannel(owner);
    await addMember(conversationId, member.id);
    for (let i = 0; i < 40; i++) {
      const sender = i % 2 ? member : owner;
      const messageId = randomUUID();
      const path = `${conversationId}/${messageId}/${randomUUID()}.pdf`;
      await storeObject(path, sender.id, 'application/pdf', 1000 + i);
      const sent = await sendMessage(sender, conversationId, '', [{ storage_path: path, preview_path: null, file_name: `f${i}.pdf` }], messageId);
      expect(sent.error).toBeNull();
    }
    // Two files share a time; a deleted message's file leaves the list.
    await adminQuery(
      `update message_attachments set created_at = '2024-06-01 12:00:00+00' where id in (
         select id from message_attachments where conversation_id = $1 order by created_at limit 2)`,
      [conversationId],
    );
    await adminQuery(
      `update messages set deleted_at = now() where id = (
         select message_id from message_attachments where conversation_id = $1 order by created_at desc limit 1)`,
      [conversationId],
    );
    const rows = await adminQuery<{ id: string }>(
      `select a.id from message_attachments a join messages m on m.id = a.message_id
       where a.conversation_id = $1 and m.deleted_at is null order by a.created_at desc, a.id desc`,
      [conversationId],
    );
    expected.push(...rows.map((r) => r.id));
    expect(expected).toHaveLength(39);
  });

  test('pages of 30 with messages!inner and the deleted filter, before (T, I)', async () => {
    const read = (before?: { created_at: string; id: string }) => {
      let q = member.client
        .from(TABLE.attachments)
        .select(COLUMNS.sharedFile)
        .eq('conversation_id', conversationId)
        .is('messages.deleted_at', null);
      if (before) q = q.or(keysetFilter('before', before.created_at, before.id));
      return q.order('created_at', { ascending: false }).order('id', { ascending: false }).limit(pageLimit(PAGE.sharedFiles));
    };
    const first = await read();
    expect(first.error).toBeNull();
    const firstRows = first.data as unknown as { id: string; created_at: string; messages: { sender_id: string; deleted_at: null } }[];
    expect(firstRows).toHaveLength(31);
    expect(parseList(first.data, parseSharedFileRow)).toHaveLength(31);
    expect(firstRows[0]!.messages).toEqual({ sender_id: expect.any(String), deleted_at: null });
    const second = await read(firstRows[29]);
    const secondRows = second.data as unknown as { id: string }[];
    expect([...firstRows.slice(0, 30), ...secondRows].map((r) => r.id)).toEqual(expected);
  });

  test('file still there: a message with its attachment paths, or nothing', async () => {
    const [row] = await adminQuery<{ message_id: string; storage_path: string }>(
      'select message_id, storage_path from message_attachments where conversation_id = $1 limit 1',
      [conversationId],
    );
    const found = await member.client
      .from(TABLE.messages)
      .select(COLUMNS.fileStillThere)
      .eq('id', row!.message_id)
      .maybeSingle();
    expect(found.error).toBeNull();
    expect(found.data).toEqual({ deleted_at: null, message_attachments: [{ storage_path: row!.storage_path }] });
    expect(parseFileStillThereRow(found.data)).not.toBeNull();
  });
});

describe('members, read marks and names', () => {
  let owner: Person;
  let admin: Person;
  let member: Person;
  let conversationId: string;

  beforeAll(async () => {
    owner = await person('Captain');
    admin = await person('Mate');
    member = await person('Cook');
    conversationId = await createChannel(owner, 'galley');
    await addMember(conversationId, admin.id, 'admin');
    await addMember(conversationId, member.id);
  });

  test('members, limit 500', async () => {
    const { data, error } = await member.client
      .from(TABLE.members)
      .select(COLUMNS.member)
      .eq('conversation_id', conversationId)
      .limit(PAGE.members);
    expect(error).toBeNull();
    expect(parseList(data, parseMemberRow)).toHaveLength(3);
    expect(new Map((data ?? []).map((m) => [m.user_id, m.role]))).toEqual(
      new Map([[owner.id, 'owner'], [admin.id, 'admin'], [member.id, 'member']]),
    );
  });

  test('mark read moves forward only', async () => {
    const markRead = (t: string) =>
      member.client
        .from('conversation_members')
        .update({ last_read_at: t })
        .eq('conversation_id', conversationId)
        .eq('user_id', member.id)
        .or(`last_read_at.is.null,last_read_at.lt.${quoteFilterValue(t)}`);
    const mark = async () =>
      (await adminQuery<{ t: string }>('select last_read_at::text as t from conversation_members where conversation_id = $1 and user_id = $2', [conversationId, member.id]))[0]!.t;
    const later = '2024-05-02T10:00:00.5+00:00';
    const earlier = '2024-05-01T10:00:00+00:00';
    const first = await markRead(later);
    expect(first).toMatchObject({ error: null, status: 204, data: null });
    expect(await mark()).toBe('2024-05-02 10:00:00.5+00');
    expect((await markRead(earlier)).error).toBeNull();
    expect(await mark()).toBe('2024-05-02 10:00:00.5+00');
  });

  test('display names with in, limited to the number of ids', async () => {
    const unknown = randomUUID();
    const ids = [owner.id, admin.id, unknown];
    const { data, error } = await member.client.from(TABLE.profiles).select(COLUMNS.displayName).in('id', ids).limit(ids.length);
    expect(error).toBeNull();
    expect(new Map((data ?? []).map((p) => [p.id, p.display_name]))).toEqual(new Map([[owner.id, 'Captain'], [admin.id, 'Mate']]));
  });

  test('removal returns the removed row, or the empty answer when the policy refuses', async () => {
    const refused = await member.client
      .from('conversation_members')
      .delete()
      .eq('conversation_id', conversationId)
      .eq('user_id', admin.id)
      .select(COLUMNS.removedMember);
    expect(refused).toMatchObject({ error: null, data: [], status: 200 });
    const removed = await owner.client
      .from('conversation_members')
      .delete()
      .eq('conversation_id', conversationId)
      .eq('user_id', member.id)
      .select(COLUMNS.removedMember);
    expect(removed).toMatchObject({ error: null, data: [{ user_id: member.id }], status: 200 });
  });
});

describe('profiles and channels', () => {
  test('own profile, rename returning one row, and the length rule', async () => {
    const me = await person('Bosun');
    const own = await me.client.from(TABLE.profiles).select(COLUMNS.profile).eq('id', me.id).single();
    expect(own).toMatchObject({ error: null, data: { id: me.id, display_name: 'Bosun', avatar_path: null } });
    expect(parseProfileRow(own.data)).not.toBeNull();
    const renamed = await me.client
      .from('profiles')
      .update({ display_name: 'Bosun Ada' })
      .eq('id', me.id)
      .select(COLUMNS.profile)
      .single();
    expect(renamed).toMatchObject({ error: null, status: 200, data: { display_name: 'Bosun Ada' } });
    const tooLong = await me.client.from('profiles').update({ display_name: 'x'.repeat(81) }).eq('id', me.id).select().single();
    expect(tooLong.error?.code).toBe('23514');
    expect(tooLong.status).toBe(400);
  });

  test('a single-row update that matches nothing is refused with PGRST116 and changes nothing', async () => {
    const me = await person('Nobody');
    const none = await me.client.from('profiles').update({ display_name: 'Ghost' }).eq('id', randomUUID()).select().single();
    expect(none.status).toBe(406);
    expect(none.error).toMatchObject({ code: 'PGRST116', message: 'Cannot coerce the result to a single JSON object' });
  });

  test('channel insert: created, then 23505 for the same id, 23514 for a bad name', async () => {
    const owner = await person('Founder');
    const id = randomUUID();
    const row = { id, kind: 'channel', name: 'bridge', topic: 'Watch rota', created_by: owner.id };
    expect((await owner.client.from('conversations').insert(row)).error).toBeNull();
    const again = await owner.client.from('conversations').insert(row);
    expect(again.status).toBe(409);
    expect(again.error?.code).toBe('23505');
    const bad = await owner.client.from('conversations').insert({ ...row, id: randomUUID(), name: 'x'.repeat(61) });
    expect(bad.error?.code).toBe('23514');
    expect(bad.status).toBe(400);
    const after = await owner.client.from(TABLE.conversations).select(COLUMNS.channelAfterInvite).eq('id', id).single();
    expect(after.data).toEqual({ id, name: 'bridge' });
    expect(parseChannelRow(after.data)).not.toBeNull();
  });

  test('an array insert returns its rows with return=representation', async () => {
    const owner = await person();
    const rows = [0, 1].map((i) => ({ id: randomUUID(), kind: 'channel', name: `c${i}`, topic: null, created_by: owner.id }));
    const { data, error, status } = await owner.client.from('conversations').insert(rows).select('id, name');
    expect(error).toBeNull();
    expect(status).toBe(201);
    expect(data).toEqual(rows.map((r) => ({ id: r.id, name: r.name })));
  });
});

describe('database functions', () => {
  let owner: Person;
  let member: Person;
  let conversationId: string;

  beforeAll(async () => {
    owner = await person('Skipper');
    member = await person('Hand');
    conversationId = await createChannel(owner, 'mess');
    await addMember(conversationId, member.id);
  });

  test('send_message answers the stored row, and its codes', async () => {
    const id = randomUUID();
    const sent = await sendMessage(member, conversationId, 'Ahoy', [], id);
    expect(sent.error).toBeNull();
    expect(sent.data).toMatchObject({ id, conversation_id: conversationId, sender_id: member.id, body: 'Ahoy', deleted_at: null });
    expect(sent.data).not.toHaveProperty('message_attachments');
    expect(parseMessageRow(sent.data)).not.toBeNull();

    const cases: [string, () => ReturnType<typeof sendMessage>, string, number][] = [
      ['the same id again', () => sendMessage(member, conversationId, 'Ahoy', [], id), '23505', 409],
      ['a stranger', async () => sendMessage(await person(), conversationId, 'Hi'), '42501', 403],
      ['a body too long', () => sendMessage(member, conversationId, 'x'.repeat(8001)), '23514', 400],
      ['no text and no files', () => sendMessage(member, conversationId, '  '), '22023', 400],
      [
        'a file not in storage',
        () => {
          const m = randomUUID();
          return sendMessage(member, conversationId, 'f', [{ storage_path: `${conversationId}/${m}/${randomUUID()}.png`, preview_path: null, file_name: 'a.png' }], m);
        },
        'P0002',
        500,
      ],
    ];
    for (const [name, call, code, status] of cases) {
      const result = await call();
      expect(result.error?.code, name).toBe(code);
      expect(result.status, name).toBe(status);
    }
  });

  test('conversation_overview lists the caller’s conversations', async () => {
    const { data, error } = await member.client.rpc(RPC.conversationOverview);
    expect(error).toBeNull();
    expect((data as unknown[]).map(toConversationSummary)).toEqual([expect.objectContaining({ conversationId, unreadCount: 0 })]);
    expect(data).toEqual([expect.objectContaining({ conversation_id: conversationId, kind: 'channel', role: 'member', member_count: 2 })]);
  });

  test('create_invite and accept_invite, with their refusals', async () => {
    const made = await owner.client.rpc(RPC.createInvite, { conv: conversationId, max_uses: 1, valid_for: '7 days' });
    expect(made.error).toBeNull();
    expect(made.data).toMatch(/^[0-9a-f]{32}$/);
    const notAdmin = await member.client.rpc(RPC.createInvite, { conv: conversationId, max_uses: 1, valid_for: '7 days' });
    expect(notAdmin.error?.code).toBe('42501');
    expect(notAdmin.status).toBe(403);

    const guest = await person('Guest');
    const joined = await guest.client.rpc(RPC.acceptInvite, { code: made.data as string });
    expect(joined).toMatchObject({ error: null, data: conversationId });
    const channel = await guest.client.from('conversations').select('id, name').eq('id', conversationId).single();
    expect(channel.data).toEqual({ id: conversationId, name: 'mess' });
    const late = await (await person()).client.rpc(RPC.acceptInvite, { code: made.data as string });
    expect(late.error?.code).toBe('42501');
    const wrong = await guest.client.rpc(RPC.acceptInvite, { code: '0'.repeat(32) });
    expect(wrong.error?.code).toBe('42501');
  });

  test('active calls: open call rows the caller may see', async () => {
    await adminQuery('insert into call_participants (conversation_id, user_id) values ($1, $2)', [conversationId, owner.id]);
    const { data, error } = await member.client
      .from(TABLE.callParticipants)
      .select(COLUMNS.activeCall)
      .is('left_at', null)
      .limit(PAGE.activeCalls);
    expect(error).toBeNull();
    expect(parseList(data, parseCallParticipantRow)).toHaveLength(1);
    expect(data).toEqual([{ conversation_id: conversationId, user_id: owner.id, left_at: null }]);
  });
});

describe('errors as PostgREST gives them', () => {
  let me: Person;
  beforeAll(async () => {
    me = await person();
  });

  const rest = (path: string, init: RequestInit = {}, token?: string) =>
    apiFetch(`/rest/v1/${path}`, {
      ...init,
      headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...(init.headers ?? {}) },
    });

  test.each([
    ['an unknown table', 'no_such_table', 404, 'PGRST205'],
    ['an unknown column', 'messages?select=id,nope', 400, '42703'],
    ['an unparseable filter', 'messages?id=not.nope.1', 400, 'PGRST100'],
    ['an unknown embedding', 'messages?select=id,profiles(id)', 400, 'PGRST200'],
    ['a filter on what is not embedded', 'messages?messages.deleted_at=is.null', 400, 'PGRST108'],
    ['a value of the wrong type', 'messages?id=eq.not-a-uuid', 400, '22P02'],
    ['an unknown function', 'rpc/no_such_function', 404, 'PGRST202'],
  ])('%s', async (_name, path, status, code) => {
    const response = await rest(path, {}, me.token);
    expect(response.status).toBe(status);
    const body = (await response.json()) as Record<string, unknown>;
    expect(body).toMatchObject({ code });
    expect(Object.keys(body).sort()).toEqual(['code', 'details', 'hint', 'message']);
  });

  test('tokens: expired, badly signed, and none at all', async () => {
    const expired = await clientWithToken(accessToken(me.id, -60)).from('profiles').select('id');
    expect(expired.status).toBe(401);
    expect(expired.error).toMatchObject({ code: 'PGRST303', message: 'JWT expired' });
    const forged = signToken({ sub: me.id, role: 'authenticated', exp: Math.floor(Date.now() / 1000) + 60 }, 'not-the-secret-not-the-secret-not-the');
    const bad = await clientWithToken(forged).from('profiles').select('id');
    expect(bad.status).toBe(401);
    expect(bad.error?.code).toBe('PGRST301');
    // Signed out, the publishable key alone: the policies refuse anon with 42501 → 401.
    const anon = await clientWithToken().from('messages').select('id');
    expect(anon.status).toBe(401);
    expect(anon.error?.code).toBe('42501');
  });

  test('bodies that are not JSON, and a schema that is not served', async () => {
    const broken = await rest('conversations', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"id":' }, me.token);
    expect(broken.status).toBe(400);
    expect(((await broken.json()) as { code: string }).code).toBe('PGRST102');
    const schema = await rest('profiles', { headers: { 'Accept-Profile': 'private' } }, me.token);
    expect(schema.status).toBe(406);
    expect(((await schema.json()) as { code: string }).code).toBe('PGRST106');
  });

  test('count=exact reports the total in Content-Range', async () => {
    const { count, error } = await me.client.from('profiles').select('id', { count: 'exact' }).eq('id', me.id);
    expect(error).toBeNull();
    expect(count).toBe(1);
  });
});

// Random query strings against the live server: whatever a client sends, the answer is
// never a server error and the server stays up.
describe('query strings from a randomizer', () => {
  const pieces = [
    'select=', 'id', 'body', ',', '(', ')', 'message_attachments(', 'messages!inner(', '*', 'eq.', 'in.(', 'is.null',
    'not.', 'or=(', 'and(', 'order=', '.desc', 'limit=', 'offset=', '&', '=', '.', '"', '\\', "'", ';', '--', '%',
    '%22', '%2C', '%00', 'created_at', 'deleted_at', 'conversation_id=', 'lt.', 'like.', '*', '->', '::text',
    ' ', '+', 'é', '\u0000', '99999999999999999999', '-1',
  ];
  let seed = 20240501;
  const random = (n: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };

  test('300 random requests: no 500, every answer JSON with a code', async () => {
    const me = await person();
    for (let i = 0; i < 300; i++) {
      let query = '';
      for (let j = random(14); j > 0; j--) query += pieces[random(pieces.length)];
      const target = ['messages', 'message_attachments', 'profiles', 'rpc/conversation_overview'][random(4)];
      const response = await fetch(`${backendUrl}/rest/v1/${target}?${query}`, {
        headers: { apikey: publishableKey, Authorization: `Bearer ${me.token}` },
      });
      expect(response.status, query).not.toBeGreaterThanOrEqual(500);
      const body = await response.text();
      if (response.status >= 400) expect(JSON.parse(body), query).toHaveProperty('code');
    }
    expect((await fetch(`${backendUrl}/health`)).status).toBe(200);
  });
});
