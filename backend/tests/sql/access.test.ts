// Members read their conversations' rows and nothing else; nobody writes around the
// functions; callers without a sign-in read nothing at all.
import { randomUUID } from 'node:crypto';
import { beforeAll, describe, expect, test } from 'vitest';
import { addMember, adminQuery, as, asAnon, newChannel, newUser, rows, send, sqlState, storeObject } from './db';

let owner: string;
let member: string;
let outsider: string;
let channel: string;
let otherChannel: string;
let messageId: string;

beforeAll(async () => {
  owner = await newUser('Owner');
  member = await newUser('Member');
  outsider = await newUser('Outsider');
  channel = await newChannel(owner, 'engine-room');
  otherChannel = await newChannel(outsider, 'outsiders');
  await addMember(channel, member);

  messageId = randomUUID();
  const file = `${channel}/${messageId}/${randomUUID()}.pdf`;
  await storeObject('attachments', file, member, 'application/pdf', 2048);
  await send(member, channel, 'manifest attached', [{ storage_path: file, preview_path: null, file_name: 'manifest.pdf' }], messageId);
  await as(owner, (db) => db.query(`select create_invite($1, 5, '7 days')`, [channel]));
  await adminQuery(`insert into call_participants (conversation_id, user_id) values ($1, $2)`, [channel, owner]);
});

// Every table, read as a member and as someone outside the conversation.
const reads: [table: string, sql: string][] = [
  ['conversations', 'select id from conversations where id = $1'],
  ['conversation_members', 'select user_id from conversation_members where conversation_id = $1'],
  ['messages', 'select id from messages where conversation_id = $1'],
  ['message_attachments', 'select id from message_attachments where conversation_id = $1'],
  ['call_participants', 'select user_id from call_participants where conversation_id = $1'],
];

describe('reading a conversation', () => {
  test.each(reads)('a member reads its %s', async (_table, sql) => {
    expect((await rows(member, sql, [channel])).length).toBeGreaterThan(0);
  });

  test.each(reads)('an outsider reads none of its %s', async (_table, sql) => {
    expect(await rows(outsider, sql, [channel])).toEqual([]);
  });

  test.each(reads)('an outsider reads none of its %s even without a filter', async (_table, sql) => {
    const all = await rows(outsider, sql.replace(/ where .*$/, ''));
    const others = await rows(outsider, sql, [otherChannel]);
    expect(all).toEqual(others);
  });

  test('a member who is removed reads nothing more', async () => {
    const leaver = await newUser();
    await addMember(channel, leaver);
    expect((await rows(leaver, 'select id from messages where conversation_id = $1', [channel])).length).toBe(1);
    await adminQuery('delete from conversation_members where conversation_id = $1 and user_id = $2', [channel, leaver]);
    expect(await rows(leaver, 'select id from messages where conversation_id = $1', [channel])).toEqual([]);
  });

  test('its creator reads a channel only while a member', async () => {
    const creator = await newUser();
    const made = randomUUID();
    // Asking for the new row back works while the channel is being made.
    const back = await rows(
      creator,
      `insert into conversations (id, kind, name, created_by) values ($1, 'channel', 'galley', $2) returning id`,
      [made, creator],
    );
    expect(back).toEqual([{ id: made }]);
    // One owner at a time: the creator steps down before the channel passes on.
    await adminQuery(`update conversation_members set role = 'member' where conversation_id = $1 and user_id = $2`, [made, creator]);
    await addMember(made, member, 'owner');
    await adminQuery('delete from conversation_members where conversation_id = $1 and user_id = $2', [made, creator]);
    expect(await rows(creator, 'select id from conversations where id = $1', [made])).toEqual([]);
  });

  test('only the owner and admins see the channel\'s invites', async () => {
    expect((await rows(owner, 'select uses, max_uses from invites where conversation_id = $1', [channel])).length).toBe(1);
    expect(await rows(member, 'select id from invites where conversation_id = $1', [channel])).toEqual([]);
    expect(await rows(outsider, 'select id from invites where conversation_id = $1', [channel])).toEqual([]);
  });
});

describe('profiles', () => {
  test.each([
    ['their own', () => outsider, () => outsider, 1],
    ['a fellow member\'s', () => member, () => owner, 1],
    ['a stranger\'s', () => outsider, () => owner, 0],
  ])('a user sees %s profile', async (_what, reader, subject, count) => {
    expect((await rows(reader(), 'select display_name from profiles where id = $1', [subject()])).length).toBe(count);
  });

  test('a user changes only their own profile', async () => {
    const changed = await rows(member, `update profiles set display_name = 'Hijacked' where id = $1 returning id`, [owner]);
    expect(changed).toEqual([]);
    const own = await rows(member, `update profiles set display_name = 'Second mate' where id = $1 returning display_name`, [member]);
    expect(own).toEqual([{ display_name: 'Second mate' }]);
  });

  test('the profile\'s id cannot be changed', async () => {
    expect(await sqlState(rows(member, 'update profiles set id = $1 where id = $2', [randomUUID(), member]))).toBe('42501');
  });
});

describe('writing around the functions is refused', () => {
  test.each([
    ['a message', `insert into messages (id, conversation_id, sender_id, body) values (gen_random_uuid(), $1, $2, 'hi')`],
    ['a member row for oneself', `insert into conversation_members (conversation_id, user_id) values ($1, $2)`],
    ['an attachment row', `insert into message_attachments (message_id, conversation_id, storage_path, file_name, mime_type, size_bytes)
                           select id, conversation_id, 'x', 'x', 'text/plain', 1 from messages where conversation_id = $1 and $2::uuid is not null`],
    ['a call row', `insert into call_participants (conversation_id, user_id) values ($1, $2)`],
    ['an invite', `insert into invites (conversation_id, code_hash, created_by, max_uses, expires_at)
                   values ($1, '\\x00', $2, 1, now() + interval '1 day')`],
    ['a message edit', `update messages set body = 'changed' where conversation_id = $1 and sender_id <> $2`],
    ['a message delete', `delete from messages where conversation_id = $1 and $2::uuid is not null`],
    ['a channel rename', `update conversations set name = 'renamed' where id = $1 and $2::uuid is not null`],
    ['a role change', `update conversation_members set role = 'owner' where conversation_id = $1 and user_id = $2`],
  ])('%s', async (_what, sql) => {
    expect(await sqlState(rows(member, sql, [channel, member]))).toBe('42501');
  });

  test('a channel cannot be made in someone else\'s name or as a direct conversation', async () => {
    const insert = `insert into conversations (id, kind, name, created_by) values ($1, $2, 'x', $3)`;
    expect(await sqlState(rows(member, insert, [randomUUID(), 'channel', owner]))).toBe('42501');
    expect(await sqlState(rows(member, insert, [randomUUID(), 'dm', member]))).toBe('42501');
  });
});

describe('without a sign-in', () => {
  test.each([
    'select * from profiles',
    'select * from conversations',
    'select * from conversation_members',
    'select * from messages',
    'select * from message_attachments',
    'select * from call_participants',
    'select * from invites',
    'select * from conversation_overview()',
    `select accept_invite('00000000000000000000000000000000')`,
    `select * from send_message(gen_random_uuid(), gen_random_uuid(), 'hi')`,
    `select * from storage.objects`,
  ])('%s is refused', async (sql) => {
    expect(await sqlState(asAnon((db) => db.query(sql)))).toBe('42501');
  });
});
